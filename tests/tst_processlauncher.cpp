/*
 * Tests the POSIX process launcher against real programs run through the keeper built with this
 * build. Each test makes a temporary program folder, builds a launcher on it with LAUNCHER_IN, and
 * mostly launches StartOrders built by order(). It then collects the ProgramEnds with endsOf,
 * which alternates waitForEnds and takeEnds. Other tests check the folder of starts and what a
 * departed owner left in it, read back through departed() and cleared with recorded(). parentOf
 * and processLives inspect live processes through /proc and signal 0, and departedFolder lays out
 * an owner's folder by hand for the launcher to find.
 */
#include "platform/claims.h"
#include "platform/filenames.h"
#include "platform/posixprocesslauncher.h"
#include "support/testfolders.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <QElapsedTimer>

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "keeper/keeperrecords.h"

using namespace Qt::StringLiterals;

// Each slot with a _data partner runs once per row that the partner adds; the others run once.
class tst_ProcessLauncher : public QObject {
    Q_OBJECT
private slots:
    void problems_data();
    void problems();
    void singleQuotesAsInSh();
    void launchesInTheProgramFolderWithItsArguments();
    void programIsToldItsFileInItsEnvironment();
    void launchOfAMissingProgramFails();
    void endedProgramsAreReaped();
    void programGetsNoDescriptorOfOurs();
    void endIsObserved_data();
    void endIsObserved();
    void outputIsBounded_data();
    void outputIsBounded();
    void endIsKeptWhenTheLauncherIsGone();
    void timeLimitEndsTheWholeTree();
    void endWaitsForEverythingTheProgramStarted();
    void stoppedKeeperIsLetGo();
    void folderOfStartsMustBeOursAlone_data();
    void folderOfStartsMustBeOursAlone();
    void plantedEntriesAreNeverFollowed();
    void refusedRecordsEndAsUnknown_data();
    void refusedRecordsEndAsUnknown();
};

namespace {

// A launcher whose keeper's folders are in dir, with the keeper of this build.
#define LAUNCHER_IN(name, dir)                                                                                         \
    PosixProcessLauncher name((dir).path(), (dir).filePath(u"FenlowStarts"_s), QStringLiteral(FENLOW_KEEPER))

// Fills the StartOrder in the order id, command line, environment, time limit; a time limit of 0
// is what every test not about time limits passes.
StartOrder order(const QString &commandLine, const LaunchEnvironment &environment = {}, qint64 id = 1,
                 int timeoutSeconds = 0)
{
    return {id, commandLine, environment, timeoutSeconds};
}

// Waits for the ends of the programs started, as the front ends do once a second.
QList<ProgramEnd> endsOf(ProcessLauncher &launcher, int count)
{
    QList<ProgramEnd> ends;
    // The 30-second limit makes a missing end show up as a short list, which the callers' size
    // checks then fail, instead of a hang.
    QDeadlineTimer deadline(30000);
    while (ends.size() < count && !deadline.hasExpired()) {
        // Ends can arrive over several waits, so each batch taken is added to the list rather than
        // replacing it.
        launcher.waitForEnds(1000);
        ends += launcher.takeEnds();
    }
    return ends;
}

// A process's parent, from /proc.
pid_t parentOf(pid_t pid)
{
    const QByteArray stat = TestFolders::readFile(u"/proc/%1/stat"_s.arg(pid));
    // The command name in parentheses may itself hold spaces or ')', so fields are cut after the
    // last ')'. Skipping ") " leaves the state first and the parent second. An unreadable stat
    // gives an empty array: mid(1) is empty, the split has one field, and the result is 0.
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    return fields.size() > 1 ? pid_t(fields[1].toInt()) : 0;
}

bool processLives(pid_t pid)
{
    // Signal 0 only probes; EPERM still means the process exists but belongs to someone else.
    // errno is read only when kill has failed.
    return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM);
}

// A departed owner's folder in dir's folder of starts, made as Fenlow makes it.
QString departedFolder(const QTemporaryDir &dir, const QString &owner)
{
    const QString folder = dir.filePath(u"FenlowStarts/"_s + owner);
    // mkpath makes every level at once, with modes set by the umask, so the loop below sets each
    // to 0700.
    QDir().mkpath(folder + u"/k1/ends"_s);
    // Each level, from the folder of starts down to ends, gets owner-only access, as the
    // folder-of-starts tests require it to have.
    for (const QString &path : {dir.filePath(u"FenlowStarts"_s), folder, folder + u"/k1"_s, folder + u"/k1/ends"_s}) {
        ::chmod(QFile::encodeName(path).constData(), 0700);
    }
    return folder;
}

} // namespace

void tst_ProcessLauncher::problems_data()
{
    QTest::addColumn<QString>("commandLine");
    QTest::addColumn<bool>("startable");
    QTest::newRow("empty") << "" << false;
    QTest::newRow("blank") << "   " << false;
    // Words are split as sh would split them, and a bare name is searched on the PATH.
    QTest::newRow("absolute program") << "/bin/true" << true;
    QTest::newRow("program on the path, with arguments") << "sh -c \"exit 0\"" << true;
    QTest::newRow("no such program") << "fenlow-no-such-program --x" << false;
    QTest::newRow("no such path") << "/nonexistent/prog" << false;
    // A relative program is resolved against the program folder, where problems() creates run.sh,
    // plain.txt and sub.
    QTest::newRow("relative to the program folder") << "./run.sh" << true;
    QTest::newRow("not executable") << "./plain.txt" << false;
    QTest::newRow("a folder") << "./sub" << false;
    QTest::newRow("an unterminated quote") << "sh -c 'echo ok" << false;
}

void tst_ProcessLauncher::problems()
{
    QFETCH(QString, commandLine);
    QFETCH(bool, startable);
    QTemporaryDir dir;
    TestFolders::writeFile(dir.filePath(u"run.sh"_s), "#!/bin/sh\n");
    // Read as well as execute, because a script with a #! line must be readable by its
    // interpreter.
    QFile::setPermissions(dir.filePath(u"run.sh"_s), QFile::ReadOwner | QFile::ExeOwner);
    TestFolders::writeFile(dir.filePath(u"plain.txt"_s));
    QDir(dir.path()).mkdir(u"sub"_s);
    LAUNCHER_IN(launcher, dir);
    // canStart only judges the command line; nothing is launched.
    QCOMPARE(launcher.canStart(commandLine).ok(), startable);
}

void tst_ProcessLauncher::singleQuotesAsInSh()
{
    // As anyone writes a command line on Linux: the quoted words reach sh as one argument.
    QTemporaryDir dir;
    LAUNCHER_IN(launcher, dir);
    // The exit code 5 is not checked here; only the file written by the quoted words shows how
    // they were split.
    QVERIFY(bool(launcher.launch(order(u"sh -c 'echo ok > q; exit 5'"_s))));
    QTRY_VERIFY_WITH_TIMEOUT(TestFolders::readFile(dir.filePath(u"q"_s)) == "ok\n", 10000);
}

void tst_ProcessLauncher::launchesInTheProgramFolderWithItsArguments()
{
    QTemporaryDir dir;
    LAUNCHER_IN(launcher, dir);
    // Writing to a temporary name and then renaming means the final file exists only once its
    // content is complete; its name has a space, so the single quotes inside the double quotes
    // must survive.
    QVERIFY(bool(launcher.launch(order(u"sh -c \"pwd > out.tmp && mv out.tmp 'out file'\""_s))));
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(dir.filePath(u"out file"_s)), 10000);
    // Compared with the canonical path because the temporary folder's path may pass through
    // symbolic links, which pwd reports resolved.
    QCOMPARE(TestFolders::readFile(dir.filePath(u"out file"_s)).trimmed(),
             QFile::encodeName(QDir(dir.path()).canonicalPath()));
}

void tst_ProcessLauncher::programIsToldItsFileInItsEnvironment()
{
    QTemporaryDir dir;
    LAUNCHER_IN(launcher, dir);
    // A value with a byte that is not UTF-8 reaches the program as that byte; a variable the
    // program would inherit is replaced.
    qputenv("FENLOW_NAME", "inherited");
    const QString file = dir.filePath(FileNames::decode("caf\xE9.txt"));
    TestFolders::writeFile(dir.filePath(u"tell.sh"_s),
                           "printf '%s|%s' \"$FENLOW_FILE\" \"$FENLOW_NAME\" > env.tmp && mv env.tmp env\n");
    const Launched started
        = launcher.launch(order(u"sh tell.sh"_s, {{u"FENLOW_FILE"_s, file}, {u"FENLOW_NAME"_s, u"café"_s}}));
    qunsetenv("FENLOW_NAME");
    QVERIFY(started);
    QVERIFY(started.value() > 0);
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(dir.filePath(u"env"_s)), 10000);
    // The file's name comes back as its encoded bytes, and the second value comes back as UTF-8.
    QCOMPARE(TestFolders::readFile(dir.filePath(u"env"_s)), FileNames::encode(file) + "|" + u"café"_s.toUtf8());
}

void tst_ProcessLauncher::launchOfAMissingProgramFails()
{
    QTemporaryDir dir;
    LAUNCHER_IN(launcher, dir);
    // A program gone since canStart looked fails as a shell's would: code 127, and why.
    QVERIFY(bool(launcher.launch(order(u"/nonexistent/prog"_s))));
    const QList<ProgramEnd> ends = endsOf(launcher, 1);
    QCOMPARE(ends.size(), 1);
    QCOMPARE(ends.first().exitCode, 127);
    QVERIFY2(ends.first().output.contains("/nonexistent/prog: No such file or directory"),
             ends.first().output.constData());
    // An empty command line is refused by launch itself.
    QVERIFY(!launcher.launch(order(QString())));
    // A keeper that is not there is told, not waited for.
    PosixProcessLauncher noKeeper(dir.path(), dir.filePath(u"FenlowStarts"_s), u"/nonexistent/fenlow-keeper"_s);
    const Launched unkept = noKeeper.launch(order(u"/bin/true"_s));
    // Not a shortage, so a caller would not simply retry it; the stopped-keeper test expects the
    // opposite.
    QVERIFY(!unkept && !unkept.isShortage());
    QVERIFY2(unkept.reason().contains(u"fenlow-keeper"_s), qPrintable(unkept.reason()));
}

void tst_ProcessLauncher::endedProgramsAreReaped()
{
    QTemporaryDir dir;
    LAUNCHER_IN(launcher, dir);
    for (int i = 1; i <= 5; ++i) {
        QVERIFY(bool(launcher.launch(order(u"/bin/true"_s, {}, i))));
    }
    QCOMPARE(endsOf(launcher, 5).size(), 5);
    // Every end has been taken, so no started program is still counted as running.
    QCOMPARE(launcher.runningCount(), 0);
}

void tst_ProcessLauncher::programGetsNoDescriptorOfOurs()
{
    QTemporaryDir dir;
    const int ours = ::open("/dev/null", O_RDONLY); // deliberately without close-on-exec
    QVERIFY(ours > 2);
    LAUNCHER_IN(launcher, dir);
    // $$ is the shell that the launcher started, so its /proc descriptor list shows exactly what
    // it inherited.
    QVERIFY(bool(launcher.launch(order(u"sh -c \"ls /proc/$$/fd > fds.tmp && mv fds.tmp fds\""_s))));
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(dir.filePath(u"fds"_s)), 10000);
    ::close(ours);
    const QList<QByteArray> open = TestFolders::readFile(dir.filePath(u"fds"_s)).split('\n');
    QVERIFY(!open.contains(QByteArray::number(ours)));
}

void tst_ProcessLauncher::endIsObserved_data()
{
    QTest::addColumn<QString>("commandLine");
    QTest::addColumn<int>("timeoutSeconds");
    QTest::addColumn<int>("exitCode"); // -1: none
    QTest::addColumn<int>("signal"); // 0: none
    QTest::addColumn<bool>("timedOut");
    QTest::addColumn<QByteArray>("output");
    QTest::newRow("success") << u"sh -c 'echo fine'"_s << 0 << 0 << 0 << false << QByteArray("fine\n");
    QTest::newRow("a code and a message on standard error")
        << u"sh -c 'echo broken >&2; exit 3'"_s << 0 << 3 << 0 << false << QByteArray("broken\n");
    // Killed by signal 9, the shell has no exit code, hence -1 in that column.
    QTest::newRow("a signal") << u"sh -c 'kill -9 $$'"_s << 0 << -1 << 9 << false << QByteArray();
    QTest::newRow("reads nothing: standard input is empty")
        << u"sh -c 'cat; echo read'"_s << 0 << 0 << 0 << false << QByteArray("read\n");
    // A 1-second limit on a 30-second sleep: the end comes with signal 15 and timedOut set.
    QTest::newRow("past its time") << u"sleep 30"_s << 1 << -1 << 15 << true << QByteArray();
}

void tst_ProcessLauncher::endIsObserved()
{
    QFETCH(QString, commandLine);
    QFETCH(int, timeoutSeconds);
    QFETCH(int, exitCode);
    QFETCH(int, signal);
    QFETCH(bool, timedOut);
    QFETCH(QByteArray, output);
    QTemporaryDir dir;
    LAUNCHER_IN(launcher, dir);
    const Launched started = launcher.launch(order(commandLine, {}, 42, timeoutSeconds));
    QVERIFY2(started, qPrintable(started.reason()));
    // Checked right after the launch, before the program can be reported ended.
    QCOMPARE(launcher.runningCount(), 1);
    const QList<ProgramEnd> ends = endsOf(launcher, 1);
    QCOMPARE(ends.size(), 1);
    const ProgramEnd &end = ends.first();
    QCOMPARE(end.id, 42);
    QCOMPARE(end.processId, started.value());
    // value_or maps an absent code or signal to the column's "none" value.
    QCOMPARE(end.exitCode.value_or(-1), exitCode);
    QCOMPARE(end.signal.value_or(0), signal);
    QCOMPARE(end.timedOut, timedOut);
    QCOMPARE(end.output, output);
    // failed() is expected whenever the code is not 0. The signal and time-limit rows give -1, so
    // they count as failed too.
    QCOMPARE(end.failed(), exitCode != 0);
    QCOMPARE(launcher.runningCount(), 0);
}

void tst_ProcessLauncher::outputIsBounded_data()
{
    QTest::addColumn<QString>("commandLine");
    QTest::addColumn<QByteArray>("begins");
    QTest::addColumn<QByteArray>("ends");
    QTest::addColumn<bool>("cut");
    QTest::newRow("short: all of it") << u"sh -c 'echo first; echo last'"_s << QByteArray("first\n")
                                      << QByteArray("last\n") << false;
    // The 300 lines take 9×23 + 90×24 + 201×25 = 7392 bytes, more than the size bound checked
    // below, so the output must be cut.
    QTest::newRow("300 lines: its own first line, a marker, the last lines")
        << u"sh -c 'for i in $(seq 1 300); do echo line $i of what it said; done'"_s
        << QByteArray("line 1 of what it said\nline 2 ") << QByteArray("line 300 of what it said\n") << true;
    QTest::newRow("20 MB: no disk and no block for it")
        << u"sh -c 'echo start; head -c 20000000 /dev/zero | tr \\\\0 x; echo; echo done'"_s << QByteArray("start\nxxx")
        << QByteArray("xxx\ndone\n") << true;
}

void tst_ProcessLauncher::outputIsBounded()
{
    QFETCH(QString, commandLine);
    QFETCH(QByteArray, begins);
    QFETCH(QByteArray, ends);
    QFETCH(bool, cut);
    QTemporaryDir dir;
    LAUNCHER_IN(launcher, dir);
    QVERIFY(bool(launcher.launch(order(commandLine))));
    const QList<ProgramEnd> ended = endsOf(launcher, 1);
    QCOMPARE(ended.size(), 1);
    const QByteArray &output = ended.first().output;
    QCOMPARE(ended.first().exitCode, 0);
    QVERIFY2(output.startsWith(begins), output.left(80).constData());
    QVERIFY2(output.endsWith(ends), output.right(80).constData());
    // The marker is present exactly when the output was cut.
    QCOMPARE(output.contains(u"バイトを省略"_s.toUtf8()), cut);
    // Holds for the 20 MB row too, which shows the whole output never reaches the end record.
    QVERIFY(output.size() <= 1024 + 3072 + 64);
    // Only the end record stays, until it is recorded.
    const QString folder = dir.filePath(u"FenlowStarts/"_s + QString::fromLatin1(launcher.owner().value()) + u"/k1"_s);
    // The end record is named after the order's id, which order() set to 1.
    QCOMPARE(QDir(folder + u"/ends"_s).entryList(QDir::Files), QStringList{u"1"_s});
    QVERIFY(QFileInfo(folder + u"/ends/1"_s).size() <= 64 * 1024);
    // recorded() removes the end records for the ids given, here id 1.
    launcher.recorded(launcher.owner().value(), {1});
    QVERIFY(QDir(folder + u"/ends"_s).isEmpty());
}

void tst_ProcessLauncher::endIsKeptWhenTheLauncherIsGone()
{
    // The process that started a program ends first (a one-shot pass, a closed window, a kill):
    // the program still ends on record, and a later process finds it.
    QTemporaryDir dir;
    QByteArray owner;
    {
        LAUNCHER_IN(first, dir);
        owner = first.owner().value();
        QVERIFY(bool(first.launch(order(u"sh -c 'sleep 0.3; echo gone >&2; exit 4'"_s, {}, 7))));
    }
    LAUNCHER_IN(later, dir);
    QCOMPARE(later.ownerIsAlive(owner), false);
    DepartedStarts left;
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            const QList<DepartedStarts> found = later.departed();
            left = found.value(0);
            // Polled until the keeper has stopped watching and the end is on record, since
            // departed() may first show the start without its end.
            return found.size() == 1 && !left.ends.isEmpty() && !left.stillWatched;
        }(),
        10000);
    QCOMPARE(left.owner, owner);
    QVERIFY(left.started.contains(7));
    QCOMPARE(left.ends.first().id, 7);
    QCOMPARE(left.ends.first().exitCode, 4);
    QCOMPARE(left.ends.first().output, QByteArray("gone\n"));
    // Recorded: nothing of it is left.
    later.recorded(owner, {7}, true);
    QVERIFY(later.departed().isEmpty());
    QVERIFY(!QFile::exists(dir.filePath(u"FenlowStarts/"_s + QString::fromLatin1(owner))));
}

void tst_ProcessLauncher::timeLimitEndsTheWholeTree()
{
    // A program that leaves a child in a session of its own: past the time limit, that child is
    // ended too, and the program's end is known only once it has.
    QTemporaryDir dir;
    LAUNCHER_IN(launcher, dir);
    const Launched started = launcher.launch(
        order(u"sh -c 'setsid sh -c \"echo \\$\\$ > escaped; exec sleep 60\" & sleep 60'"_s, {}, 1, 1));
    QVERIFY(started);
    // Waiting for the newline ensures the pid was written out in full before it is read.
    QTRY_VERIFY_WITH_TIMEOUT(TestFolders::readFile(dir.filePath(u"escaped"_s)).endsWith('\n'), 10000);
    const pid_t escaped = pid_t(TestFolders::readFile(dir.filePath(u"escaped"_s)).trimmed().toInt());
    QVERIFY(processLives(escaped));
    const QList<ProgramEnd> ends = endsOf(launcher, 1);
    QCOMPARE(ends.size(), 1);
    QVERIFY(ends.first().timedOut);
    // Checked straight after the end is taken, with no retry: the end is reported only once the
    // escaped process is gone.
    QVERIFY(!processLives(escaped));
}

void tst_ProcessLauncher::endWaitsForEverythingTheProgramStarted()
{
    QTemporaryDir dir;
    LAUNCHER_IN(launcher, dir);
    QVERIFY(
        bool(launcher.launch(order(u"sh -c 'setsid sh -c \"sleep 0.5; echo late > late\" >/dev/null & exit 0'"_s))));
    const QList<ProgramEnd> ends = endsOf(launcher, 1);
    QCOMPARE(ends.size(), 1);
    QCOMPARE(ends.first().exitCode, 0);
    // Its slot under the limit was taken until its child had ended too.
    QCOMPARE(TestFolders::readFile(dir.filePath(u"late"_s)), QByteArray("late\n"));
}

void tst_ProcessLauncher::stoppedKeeperIsLetGo()
{
    QTemporaryDir dir;
    LAUNCHER_IN(launcher, dir);
    QVERIFY(bool(launcher.launch(
        order(u"sh -c 'echo $PPID > watcher; while [ ! -e go ]; do sleep 0.05; done; exit 6'"_s, {}, 1))));
    QTRY_VERIFY_WITH_TIMEOUT(TestFolders::readFile(dir.filePath(u"watcher"_s)).endsWith('\n'), 10000);
    const pid_t keeper = parentOf(pid_t(TestFolders::readFile(dir.filePath(u"watcher"_s)).trimmed().toInt()));
    QVERIFY(keeper > 1);
    QCOMPARE(::kill(keeper, SIGSTOP), 0);

    // The keeper is stopped (a debugger, a frozen cgroup): the start is given up on within its
    // deadline, and the next one goes to a new keeper.
    const QString ran = u"sh -c 'echo ran >> ran'"_s;
    QElapsedTimer waited;
    waited.start();
    const Launched unanswered = launcher.launch(order(ran, {}, 2));
    QVERIFY(!unanswered && unanswered.isShortage());
    // The refusal must come within 2 seconds even though the keeper never answers.
    QVERIFY2(waited.elapsed() < 2000, qPrintable(QString::number(waited.elapsed())));
    QVERIFY(bool(launcher.launch(order(ran, {}, 2))));
    // The stopped keeper's program still counts, alongside the one just started elsewhere.
    QCOMPARE(launcher.runningCount(), 2);

    // When the old keeper answers again, its program is followed to its true end, and the
    // start it was too late for is never made by it.
    ::kill(keeper, SIGCONT);
    // Resumed first, then released: program 1 can now exit with code 6.
    TestFolders::writeFile(dir.filePath(u"go"_s));
    QList<ProgramEnd> ends = endsOf(launcher, 2);
    QCOMPARE(ends.size(), 2);
    // Ends come in no fixed order, so they are sorted by id before being matched to their codes.
    std::sort(ends.begin(), ends.end(), [](const ProgramEnd &a, const ProgramEnd &b) { return a.id < b.id; });
    QCOMPARE(ends[0].exitCode, 6);
    QCOMPARE(ends[1].exitCode, 0);
    QTRY_VERIFY_WITH_TIMEOUT(!processLives(keeper), 10000);
    // One line means the second start ran only once, through the new keeper.
    QCOMPARE(TestFolders::readFile(dir.filePath(u"ran"_s)), QByteArray("ran\n"));
    QCOMPARE(launcher.runningCount(), 0);
}

void tst_ProcessLauncher::folderOfStartsMustBeOursAlone_data()
{
    QTest::addColumn<QString>("setUp"); // a shell command run in the program folder
    QTest::newRow("writable by others") << u"mkdir FenlowStarts && chmod 1777 FenlowStarts"_s;
    QTest::newRow("a link to another folder") << u"mkdir elsewhere && ln -s elsewhere FenlowStarts"_s;
    QTest::newRow("a file in its place") << u"touch FenlowStarts"_s;
    QTest::newRow("a FIFO in its place") << u"mkfifo FenlowStarts"_s;
    // Only root can give a folder to another user.
    if (::geteuid() == 0) {
        QTest::newRow("another user's") << u"mkdir -m 700 FenlowStarts && chown nobody FenlowStarts"_s;
    }
}

void tst_ProcessLauncher::folderOfStartsMustBeOursAlone()
{
    QFETCH(QString, setUp);
    QTemporaryDir dir;
    // Each row's commands run inside the new folder, before any launcher exists.
    QCOMPARE(QProcess::execute(u"sh"_s, {u"-c"_s, u"cd '%1' && %2"_s.arg(dir.path(), setUp)}), 0);
    LAUNCHER_IN(launcher, dir);
    const Result<QByteArray> owner = launcher.owner();
    QVERIFY(!owner);
    QVERIFY2(owner.reason().contains(u"FenlowStarts"_s), qPrintable(owner.reason()));
    const Launched refused = launcher.launch(order(u"/bin/true"_s));
    QVERIFY(!refused && !refused.isShortage());
    // For the link row, nothing was created in the folder the link points to.
    QVERIFY(QDir(dir.filePath(u"elsewhere"_s)).isEmpty());
}

void tst_ProcessLauncher::plantedEntriesAreNeverFollowed()
{
    // What another Fenlow left, with links and FIFOs planted where its records were: looked at
    // without blocking, and nothing read through a link.
    QTemporaryDir dir;
    // The owner name is built from ClaimOwner's host, in the host~suffix form that the owner names
    // in these tests take.
    const QString folder = departedFolder(dir, u"%1~planted"_s.arg(QString::fromLatin1(ClaimOwner().host())));
    TestFolders::writeFile(dir.filePath(u"secret"_s), "3 999\n");
    // Opening a FIFO to read waits for a writer, so reading any of these would block departed().
    QCOMPARE(::mkfifo(QFile::encodeName(folder + u"/owner"_s).constData(), 0600), 0);
    // If this link were followed, the secret file's content could show up as a start.
    QVERIFY(QFile::link(dir.filePath(u"secret"_s), folder + u"/k1/started"_s));
    QCOMPARE(::mkfifo(QFile::encodeName(folder + u"/k1/keeper"_s).constData(), 0600), 0);
    QCOMPARE(::mkfifo(QFile::encodeName(folder + u"/k1/ends/3"_s).constData(), 0600), 0);
    LAUNCHER_IN(launcher, dir);
    const QList<DepartedStarts> found = launcher.departed();
    QCOMPARE(found.size(), 1);
    QVERIFY(found.first().started.isEmpty());
    QVERIFY(!found.first().stillWatched);
}

void tst_ProcessLauncher::refusedRecordsEndAsUnknown_data()
{
    using namespace KeeperRecords;
    Ended ended;
    ended.id = 3;
    ended.pid = 1234;
    ended.exitCode = 0;
    ended.output = "fine\n";
    // Every bad row below is derived from this correctly encoded end.
    const QByteArray good = QByteArray::fromStdString(encode(ended));
    QByteArray laterVersion = good;
    // Each row changes a copy of the good record at a single position, and its row name says what
    // the change stands for.
    laterVersion[4] = 2;
    QByteArray longer = good + "x";
    longer[8] = char(longer[8] + 1);
    QTest::addColumn<QByteArray>("record");
    QTest::addColumn<bool>("readable");
    QTest::newRow("as written") << good << true;
    QTest::newRow("a later version") << laterVersion << false;
    // 64 bytes, every one of value 3.
    QTest::newRow("an older keeper's memory image") << QByteArray(64, '\3') << false;
    QTest::newRow("a field more than its kind has") << longer << false;
    QTest::newRow("cut short") << good.left(good.size() - 2) << false;
    // A Started record put where an end belongs.
    QTest::newRow("another kind") << QByteArray::fromStdString(encode(Started{3, 1234})) << false;
}

void tst_ProcessLauncher::refusedRecordsEndAsUnknown()
{
    QFETCH(QByteArray, record);
    QFETCH(bool, readable);
    QTemporaryDir dir;
    const QString folder = departedFolder(dir, u"%1~old"_s.arg(QString::fromLatin1(ClaimOwner().host())));
    // The started record gives id 3 and process 1234, so the end keeps both even when its own
    // record cannot be read.
    TestFolders::writeFile(folder + u"/k1/started"_s,
                           QByteArray::fromStdString(KeeperRecords::encode(KeeperRecords::Started{3, 1234})));
    TestFolders::writeFile(folder + u"/k1/ends/3"_s, record);
    LAUNCHER_IN(launcher, dir);
    const QList<DepartedStarts> found = launcher.departed();
    QCOMPARE(found.size(), 1);
    QCOMPARE(found.first().ends.size(), 1);
    const ProgramEnd &end = found.first().ends.first();
    QCOMPARE(end.id, 3);
    QCOMPARE(end.processId, 1234);
    // Never misread: either the very end written, or unknown and said so.
    QCOMPARE(end.unknown, !readable);
    QCOMPARE(end.exitCode.has_value(), readable);
    QCOMPARE(found.first().problems.isEmpty(), readable);
}

// Runs the slots without a GUI application object.
QTEST_GUILESS_MAIN(tst_ProcessLauncher)
#include "tst_processlauncher.moc"
