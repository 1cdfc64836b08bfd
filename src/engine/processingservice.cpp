#include "engine/processingservice.h"

#include "config/foldersettings.h"
#include "engine/searchfolderwatch.h"

#include <QSocketNotifier>

using namespace Qt::StringLiterals;

ProcessingService::ProcessingService(const QString &programFolder, const QString &rulesPath, FolderSettings &settings,
                                     Services services, QObject *parent)
    : QObject(parent)
    , m_rulesPath(rulesPath)
    , m_settings(settings)
    , m_profile(services.profile)
    , m_programFolder(programFolder)
    , m_launcher(services.launcher)
    , m_session(programFolder, settings, {services.files, services.launcher, services.clock})
    , m_minuteClock(services.clock)
{
    m_tickTimer.setParent(this);
    m_lookTimer.setParent(this);
    connect(&m_tickTimer, &QTimer::timeout, this, &ProcessingService::tick);
    connect(&m_lookTimer, &QTimer::timeout, this, &ProcessingService::follow);
    m_lookTimer.setInterval(1000);
    if (services.watcher) {
        m_watch = new SearchFolderWatch(*services.watcher, this);
        // Files arrived: a pass as the minute's, at once; passes never nest, as each runs
        // within one event.
        connect(m_watch, &SearchFolderWatch::passWanted, this, [this] {
            if (m_on) {
                const PassOutcome outcome = runPass(false);
                emit passFinished(outcome);
            }
        });
        // Watched again at the next pass, where the folder can be.
        connect(m_watch, &SearchFolderWatch::ended, this, [this](const QString &reason) {
            tellWatchProblem(reason);
            tellWatching();
        });
    }
    // What departed processes left is looked at as soon as the event loop runs.
    followSoon();
}

ProcessingService::~ProcessingService()
{
    // The timers are members: they must not be deleted again as children.
    m_tickTimer.setParent(nullptr);
    m_lookTimer.setParent(nullptr);
}

void ProcessingService::switchOn()
{
    m_on = true;
    m_minuteClock.switchedOn();
    m_tickTimer.start(m_tickInterval);
    emit switched(true);
    syncWatch();
}

void ProcessingService::switchOff()
{
    m_on = false;
    m_tickTimer.stop();
    emit switched(false);
    syncWatch();
}

bool ProcessingService::isWatching() const
{
    return m_watch && m_watch->isWatching();
}

void ProcessingService::syncWatch()
{
    if (m_watch) {
        const bool wanted = m_on && m_settings.watch;
        if (!wanted) {
            m_watch->stop();
        } else if (!m_watch->isWatching() || m_watch->folder() != m_settings.SearchFolder) {
            // A folder whose watch cannot be set is tried again at each pass, told once.
            if (const Result<> started = m_watch->start(m_settings.SearchFolder); !started) {
                tellWatchProblem(started.reason());
            } else {
                m_watchProblem.clear();
            }
        }
    }
    tellWatching();
}

void ProcessingService::tellWatching()
{
    if (isWatching() != m_watching) {
        m_watching = isWatching();
        emit watchingChanged(m_watching);
    }
}

void ProcessingService::tellWatchProblem(const QString &reason)
{
    if (reason == m_watchProblem) {
        return;
    }
    m_watchProblem = reason;
    PassOutcome outcome = m_session.standing();
    outcome.report.failures.append({PassFailure::Step::Caution, {}, {}, reason, 0, {}});
    outcome.news = outcome.report;
    outcome.attention = PassOutcome::Attention::Raise;
    emit programsFollowed(outcome);
}

void ProcessingService::tick()
{
    const MinuteClock::Tick tick = m_minuteClock.begin(m_on);
    if (tick.processingOn) {
        // The marker blinks whatever the pass that the minute may bring.
        emit markerChanged(tick.markerVisible);
        if (tick.runPass) {
            const PassOutcome outcome = runPass(false);
            emit passFinished(outcome);
        }
    }
    m_minuteClock.end(tick);
    m_tickTimer.start(m_tickInterval);
}

PassOutcome ProcessingService::passNow(bool dryRun)
{
    const PassOutcome outcome = runPass(dryRun);
    emit passFinished(outcome);
    return outcome;
}

PassOutcome ProcessingService::runPass(bool dryRun)
{
    PassFailure unwritten;
    bool written = true;
    if (m_beforePass) {
        if (const Result<> write = m_beforePass(); !write) {
            written = false;
            unwritten = {PassFailure::Step::Store, {}, {}, write.reason(), 0, {}};
        }
    }
    const Result<RuleList> rules = readRules(m_rulesPath);
    PassOutcome outcome = rules ? m_session.pass(rules.value(), dryRun)
                                : m_session.failedPass({PassFailure::Step::Store, {}, {}, rules.reason(), 0, {}});
    if (!written) {
        // Told with the pass, which took the rules as the table has them.
        outcome.report.failures.prepend(unwritten);
        outcome.news.failures.prepend(unwritten);
        outcome.attention = PassOutcome::Attention::Raise;
    }
    watchEnds();
    if (!dryRun) {
        // The folder may have changed since (the settings dialog), or its watch may be possible now.
        syncWatch();
        if (m_watch) {
            m_watch->passed(outcome.report.filesWaiting > 0, m_settings.settleSeconds);
        }
    }
    return outcome;
}

void ProcessingService::follow()
{
    m_followQueued = false;
    if (m_following) {
        return;
    }
    m_following = true;
    const PassOutcome outcome = m_session.follow();
    m_following = false;
    emit programsFollowed(outcome);
    watchEnds();
    if (m_session.programsIdle()) {
        emit programsEnded();
    }
}

void ProcessingService::followSoon()
{
    if (!m_followQueued) {
        m_followQueued = true;
        QTimer::singleShot(0, this, &ProcessingService::follow);
    }
}

void ProcessingService::watchEnds()
{
    const ProcessLauncher::EndsWatch watch = m_launcher.endsWatch();
    const int descriptor = watch.descriptor.value_or(-1);
    if (descriptor != m_watchedDescriptor) {
        if (m_endsNotifier) {
            m_endsNotifier->setEnabled(false);
            m_endsNotifier->deleteLater();
            m_endsNotifier = nullptr;
        }
        if (descriptor >= 0) {
            m_endsNotifier = new QSocketNotifier(qintptr(descriptor), QSocketNotifier::Read, this);
            connect(m_endsNotifier, &QSocketNotifier::activated, this, &ProcessingService::follow);
        }
        m_watchedDescriptor = descriptor;
    }
    // Ends read while a start was answered make the descriptor quiet: they are taken at once.
    if (watch.waiting) {
        followSoon();
    }
    // A keeper let go tells of ends through its folder, and starts waiting after a shortage are
    // tried again: both are looked at each second while they last.
    const bool look = watch.look || m_session.startsRetrying();
    if (look && !m_lookTimer.isActive()) {
        m_lookTimer.start();
    } else if (!look) {
        m_lookTimer.stop();
    }
}

PassOutcome ProcessingService::retry(const QList<qint64> &entryIds)
{
    const Result<RuleList> rules = readRules(m_rulesPath);
    PassOutcome outcome = rules ? m_session.retry(entryIds, rules.value()) : m_session.retry({}, {});
    if (!rules) {
        outcome.report.failures.prepend({PassFailure::Step::Retry, {}, {}, rules.reason(), 0, {}});
        outcome.news = outcome.report;
        outcome.attention = PassOutcome::Attention::Raise;
    }
    emit programsFollowed(outcome);
    watchEnds();
    return outcome;
}

PassOutcome ProcessingService::retryEveryFailed()
{
    const Result<QList<qint64>> failed = m_session.failedNotRetried();
    if (!failed) {
        PassOutcome outcome;
        outcome.report.failures.append({PassFailure::Step::Retry, {}, {}, failed.reason(), 0, {}});
        outcome.news = outcome.report;
        outcome.attention = PassOutcome::Attention::Raise;
        return outcome;
    }
    return retry(failed.value());
}

Result<QString> ProcessingService::reload()
{
    if (const Result<> read = GetInitInfo(m_settings, m_profile, m_programFolder); !read) {
        return Result<QString>::failure(
            configurationReadFailedMessage(configurationFilePath(m_programFolder), read.reason()));
    }
    syncWatch();
    return u"Fenlow.ini を読み直しました (検索フォルダ %1、作業フォルダ %2)"_s.arg(m_settings.SearchFolder,
                                                                                   m_settings.WorkFolder);
}
