#include "cli/commands.h"
#include "cli/output.h"
#include "cli/session.h"
#include "engine/processingservice.h"
#include "platform/clock.h"
#include "platform/folderwatcher.h"
#include "platform/processlauncher.h"
#include "platform/processsignals.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTextStream>

using namespace Qt::StringLiterals;

namespace Fenlowctl {

namespace {

// The given clock, its minutes lasting minuteSeconds real seconds from now on, for trying the
// minute rule quickly.
class FastClock final : public Clock {
public:
    FastClock(const Clock &clock, int minuteSeconds)
        : m_start(clock.now())
        , m_scale(60.0 / minuteSeconds)
    {
        m_elapsed.start();
    }
    QDateTime now() const override { return m_start.addMSecs(qint64(double(m_elapsed.elapsed()) * m_scale)); }

private:
    QDateTime m_start;
    double m_scale;
    QElapsedTimer m_elapsed;
};

} // namespace

Result<int> RunCommand::execute(Session &session, const Invocation &invocation)
{
    if (const Result<> ready = expectArguments(invocation, 1); !ready) {
        return couldNotRun(ready.reason());
    }
    bool minuteOk = false;
    const int minuteSeconds = invocation.options.minuteSeconds.toInt(&minuteOk);
    if (!minuteOk || minuteSeconds < 1 || minuteSeconds > 60) {
        return couldNotRun(u"--minute-seconds は 1 から 60 までです"_s);
    }
    if (const Result<> opened = session.open(); !opened) {
        return couldNotRun(opened.reason());
    }
    // A rule table that cannot be read stops the service before it begins.
    if (const Result<RuleStore *> rules = session.rules(); !rules) {
        return couldNotRun(rules.reason());
    }
    Services &services = session.services();
    const FastClock fast(services.clock, minuteSeconds);
    const Clock &clock = minuteSeconds == 60 ? services.clock : fast;
    const std::unique_ptr<ProcessLauncher> launcher = services.launcher(session.path());
    const std::unique_ptr<FolderWatcher> watcher = services.watcher ? services.watcher() : nullptr;
    ProcessingService processing(session.path(), session.rulesPath(), session.settings(),
                                 {services.files, *launcher, clock, services.profile, watcher.get()});
    processing.setTickInterval(std::max(10, minuteSeconds * 1000 / 60));

    // SIGTERM and SIGINT ask to stop: a pass in progress ends before its next file, and the event
    // loop then sees the request.
    processing.setStopping(&ProcessSignals::stopping);
    // SIGHUP asks to read Fenlow.ini again.
    if (const Result<> listening = services.processSignals.listen(); !listening) {
        return couldNotRun(listening.reason());
    }
    QObject::connect(&services.processSignals, &ProcessSignals::stopRequested, QCoreApplication::instance(),
                     &QCoreApplication::quit);

    QTextStream &err = invocation.err;
    const auto stamp = [&clock] { return clock.now().toString(u"yyyy-MM-dd HH:mm:ss"_s); };
    // SIGHUP (systemctl reload): a pass runs within one event, so this comes between passes.
    QObject::connect(&services.processSignals, &ProcessSignals::reloadRequested, [&] {
        const Result<QString> reloaded = processing.reload();
        err << stamp() << ' ' << (reloaded ? reloaded.value() : reloaded.reason()) << '\n';
        err.flush();
    });
    // Each pass's files, and each program's end as it comes, a line each.
    const auto print = [&](const PassOutcome &outcome) {
        Output::printMinute(outcome, stamp(), err);
        err.flush();
    };
    QObject::connect(&processing, &ProcessingService::passFinished, print);
    QObject::connect(&processing, &ProcessingService::programsFollowed, print);
    QObject::connect(&processing, &ProcessingService::watchingChanged, [&](bool watching) {
        err << stamp() << ' '
            << (watching ? u"監視中: 検索フォルダ %1 に置かれたファイルをすぐに処理します"_s.arg(
                    session.settings().SearchFolder)
                         : u"監視をやめました (毎分の処理は続けます)"_s)
            << '\n';
        err.flush();
    });
    processing.switchOn();
    err << stamp() << u" 処理を開始しました ("_s << session.path() << ")\n";
    err.flush();
    QCoreApplication::exec();
    err << stamp() << u" 処理を終了しました"_s << '\n';
    err.flush();
    return Done;
}

} // namespace Fenlowctl
