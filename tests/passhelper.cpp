// One Fenlow process for the tests that run several at once on one search folder: passes over
// the rules of DATABASE until the search folder has nothing left to move, noting each program
// start as a line in STARTS instead of starting it.
// Usage: fenlow_pass_helper DATABASE SEARCH WORK STARTS

#include "engine/dispatchpass.h"
#include "engine/rulestore.h"
#include "platform/clock.h"
#include "platform/posixfilesystem.h"
#include "platform/processlauncher.h"
#include "platform/wildcard.h"

#include <QCoreApplication>
#include <QFile>

#include <cstdio>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

class NotingLauncher final : public ProcessLauncher, public StartsFolder {
public:
    explicit NotingLauncher(QFile &starts)
        : m_starts(starts)
    {
    }
    Result<> canStart(const QString &) override { return Result<>::success(); }
    Launched launch(const StartOrder &order) override
    {
        m_starts.write(order.commandLine.toUtf8() + '\n');
        m_starts.flush();
        return Launched(qint64(::getpid()));
    }
    QList<ProgramEnd> takeEnds() override { return {}; }
    void waitForEnds(int) override { }
    EndsWatch endsWatch() const override { return {}; }
    StartsFolder &startsFolder() override { return *this; }
    int runningCount() const override { return 0; }
    Result<QByteArray> owner() override { return QByteArray("helper"); }
    Result<> notePlaced(qint64, const PlacedFile &) override { return Result<>::success(); }
    bool ownerIsAlive(const QByteArray &) override { return true; }
    QList<DepartedStarts> departed() override { return {}; }
    void recorded(const QByteArray &, const QList<qint64> &, bool) override { }

private:
    QFile &m_starts;
};

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 5) {
        std::fprintf(stderr, "usage: fenlow_pass_helper DATABASE SEARCH WORK STARTS\n");
        return 2;
    }
    QFile starts(args[4]);
    if (!starts.open(QIODevice::Append)) {
        return 2;
    }
    const Result<RuleList> read = readRules(args[1]);
    if (!read) {
        return 2;
    }
    const RuleList &rules = read.value();
    PosixFileSystem files;
    NotingLauncher launcher(starts);
    SystemClock clock;
    int failures = 0;
    for (int pass = 0; pass < 20 && !files.listPlainFiles(args[2], WildcardPattern(u"*"_s)).isEmpty(); ++pass) {
        const PassReport report
            = runDispatchPass(rules, {args[2], args[3], files, launcher, clock, 0, false, nullptr, {}, {}});
        failures += int(report.failures.size());
    }
    return failures == 0 ? 0 : 1;
}
