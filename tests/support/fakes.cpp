/*
 * Wraps the real POSIX file system and INI profile file, and fakes the process launcher and folder
 * watcher, so tests can inject failures and record what the code under test asked for. Each
 * wrapper first looks up the name, key or command line in a failure table the test filled and only
 * then delegates to the real object. The launcher and watcher queue ends and events in lists and
 * write to an eventfd. Their take methods drain that eventfd. Code that polls the descriptor
 * therefore sees it become readable and then quiet, as it would with real kernel events.
 */
#include "support/fakes.h"

#include "platform/wildcard.h"

#include <sys/eventfd.h>
#include <utility>

using namespace Qt::StringLiterals;

Result<QString> FakeProfileFile::getString(const QString &path, const QString &section, const QString &key,
                                           const QString &defaultValue, int bufferBytes)
{
    // A key listed in readFailures fails before the real file is opened; every other key reads the
    // real file.
    if (readFailures.contains(key)) {
        return Result<QString>::failure(readFailures.value(key));
    }
    return m_real.getString(path, section, key, defaultValue, bufferBytes);
}

Result<> FakeProfileFile::writeString(const QString &path, const QString &section, const QString &key,
                                      const QString &value)
{
    // While writeFailure is set, no write reaches the real file.
    if (!writeFailure.isEmpty()) {
        return Result<>::failure(writeFailure);
    }
    return m_real.writeString(path, section, key, value);
}

// The real folders of a pass, with the fake's failures and log in front of them.
class FakePassFolders final : public PassFolders {
public:
    // Keeps a reference to the fake, so the FakeFileSystem must outlive every folders object its
    // openFolders returns.
    FakePassFolders(FakeFileSystem &fake, std::shared_ptr<PassFolders> real, QString searchFolder)
        : m_fake(fake)
        , m_real(std::move(real))
        , m_searchFolder(std::move(searchFolder))
    {
    }
    QStringList listPlainFiles(const WildcardPattern &pattern) override
    {
        if (m_fake.m_log) {
            m_fake.m_log->append(u"list %1"_s.arg(pattern.text()));
        }
        return m_real->listPlainFiles(pattern);
    }
    Result<MoveOutcome> moveFile(const QString &name, const SettleRule &settle, const PlacingNote &placing) override
    {
        // The settle rule is recorded and beforeMove runs before any failure check, so a test sees
        // every attempted move, including ones that then fail or wait; a name in moveFailures wins
        // over stillBeingWritten.
        m_fake.settleRules.append(settle);
        if (m_fake.beforeMove) {
            // Given the full source path, a test can change or delete the file just before the
            // real move runs.
            m_fake.beforeMove(joinPath(m_searchFolder, name));
        }
        if (m_fake.moveFailures.contains(name)) {
            return Result<MoveOutcome>::failure(m_fake.moveFailures.value(name));
        }
        if (m_fake.stillBeingWritten.contains(name)) {
            return MoveOutcome::Waiting;
        }
        const Result<MoveOutcome> result = m_real->moveFile(name, settle, placing);
        // Only real Moved or Replaced outcomes are logged, so failed, waiting or other outcomes
        // leave no "move" line.
        if (m_fake.m_log && result
            && (result.value() == MoveOutcome::Moved || result.value() == MoveOutcome::Replaced)) {
            m_fake.m_log->append(u"move %1"_s.arg(name));
        }
        return result;
    }
    QStringList recoverAbandoned(const SettleRule &now) override { return m_real->recoverAbandoned(now); }
    QStringList cautions() override { return m_real->cautions(); }

private:
    FakeFileSystem &m_fake;
    std::shared_ptr<PassFolders> m_real;
    QString m_searchFolder;
};

Result<std::shared_ptr<PassFolders>> FakeFileSystem::openFolders(const QString &searchFolder, const QString &workFolder)
{
    const Result<std::shared_ptr<PassFolders>> real = m_real.openFolders(searchFolder, workFolder);
    // A failure from the real folders is returned as it is; only a success gets wrapped.
    if (!real) {
        return real;
    }
    return Result<std::shared_ptr<PassFolders>>(std::make_shared<FakePassFolders>(*this, real.value(), searchFolder));
}

Result<> FakeProcessLauncher::canStart(const QString &commandLine)
{
    // Checked first, so a blank or whitespace-only line is refused even if problems holds an entry
    // for it.
    if (commandLine.trimmed().isEmpty()) {
        return Result<>::failure(u"empty command line"_s);
    }
    if (problems.contains(commandLine)) {
        return Result<>::failure(problems.value(commandLine));
    }
    return Result<>::success();
}

FakeProcessLauncher::FakeProcessLauncher(QStringList *log)
    : m_log(log)
    , m_endsSignal(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC))
{
}

QList<ProgramEnd> FakeProcessLauncher::takeEnds()
{
    eventfd_t count = 0;
    (void)::eventfd_read(m_endsSignal.get(), &count);
    return std::exchange(ends, {});
}

Launched FakeProcessLauncher::launch(const StartOrder &order)
{
    // launchFailures is checked before transientFailures, so a refused command line does not use
    // up a transient shortage.
    if (launchFailures.contains(order.commandLine)) {
        return Launched::failure(launchFailures.value(order.commandLine));
    }
    if (transientFailures > 0) {
        --transientFailures;
        return Launched::shortage(u"Resource temporarily unavailable"_s);
    }
    launched.append(order.commandLine);
    environments.append(order.environment);
    orders.append(order);
    running.append(order.id);
    if (m_log) {
        m_log->append(u"launch %1"_s.arg(order.commandLine));
    }
    // The id counts successful launches only: the first gives 10001, the second 10002.
    return Launched(qint64(10000 + launched.size()));
}

void FakeProcessLauncher::end(qint64 id, int exitCode, const QByteArray &output)
{
    // An id of 0 picks the oldest running start; an id that is not running, already ended or never
    // started, is ignored.
    const qint64 which = id == 0 && !running.isEmpty() ? running.first() : id;
    const qsizetype at = running.indexOf(which);
    if (at < 0) {
        return;
    }
    running.removeAt(at);
    ProgramEnd ended;
    ended.id = which;
    for (qsizetype i = 0; i < orders.size(); ++i) {
        if (orders[i].id == which) {
            // Rebuilds the number launch returned from the order's position: the order at index 1
            // gets 10002, since orders grows with launched.
            ended.processId = 10000 + i + 1;
        }
    }
    ended.exitCode = exitCode;
    ended.seconds = 0.5;
    ended.output = output;
    ends.append(ended);
    (void)::eventfd_write(m_endsSignal.get(), 1);
}

void FakeProcessLauncher::endAll(int exitCode)
{
    while (!running.isEmpty()) {
        // Each end removes the first running id, so the loop stops, and ends are queued oldest
        // first.
        end(running.first(), exitCode);
    }
}

FakeFolderWatcher::FakeFolderWatcher()
    : m_signal(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC))
{
}

Result<> FakeFolderWatcher::watch(const QString &folder)
{
    // A refusal leaves watched unchanged, so descriptor() keeps returning -1 if nothing was
    // watched.
    if (!failure.isEmpty()) {
        return Result<>::failure(failure);
    }
    watched = folder;
    return Result<>::success();
}

FolderWatcher::Events FakeFolderWatcher::takeEvents()
{
    eventfd_t count = 0;
    (void)::eventfd_read(m_signal.get(), &count);
    return std::exchange(m_pending, {});
}

void FakeFolderWatcher::arrive(const QStringList &names)
{
    // Names add up across arrivals until takeEvents; one read of the eventfd clears all signals at
    // once.
    m_pending.names += names;
    signal();
}

void FakeFolderWatcher::overflow()
{
    m_pending.overflowed = true;
    signal();
}

void FakeFolderWatcher::end()
{
    m_pending.ended = true;
    signal();
}

void FakeFolderWatcher::signal()
{
    (void)::eventfd_write(m_signal.get(), 1);
}
