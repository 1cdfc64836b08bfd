// Times a dispatch pass against the floor of what the system must do, against the shell
// loop an operator would otherwise write, and the listing of many rules against plain scans;
// what following every start to its end costs against spawning and reaping the same programs;
// the memory of a long queue of starts; and the processing service against pass --wait.
// Not a test: it prints figures. Run: build/bench/bench_dispatchpass [files...]
//                                 or: build/bench/bench_dispatchpass queue [starts]
//                                 or: build/bench/bench_dispatchpass service [starts]

#include "config/foldersettings.h"
#include "engine/dispatchpass.h"
#include "engine/history.h"
#include "engine/passsession.h"
#include "engine/processingservice.h"
#include "engine/rulestore.h"
#include "platform/clock.h"
#include "platform/posixfilesystem.h"
#include "platform/posixprocesslauncher.h"
#include "platform/profilefile.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <csignal>
#include <cstdio>
#include <dirent.h>
#include <optional>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

extern char **environ;

namespace {

// Files written an hour ago: settled, so the pass's settle and lease checks let them go.
void makeFiles(const QString &folder, int count, const char *suffix)
{
    QDir().mkpath(folder);
    const QDateTime written = QDateTime::currentDateTime().addSecs(-3600);
    for (int i = 0; i < count; ++i) {
        QFile file(u"%1/file%2%3"_s.arg(folder).arg(i, 6, 10, QLatin1Char('0')).arg(QLatin1String(suffix)));
        if (!file.open(QIODevice::WriteOnly) || file.write("payload\n") != 8 || !file.flush()
            || !file.setFileTime(written, QFileDevice::FileModificationTime)) {
            qFatal("cannot create %s", qPrintable(file.fileName()));
        }
    }
}

// A search folder of count files and an empty work folder, both under root.
struct Folders {
    QString in;
    QString work;
};

Folders prepare(const QString &root, const QString &name, int count, const char *suffix)
{
    Folders folders{root + u'/' + name + u"-in"_s, root + u'/' + name + u"-work"_s};
    makeFiles(folders.in, count, suffix);
    QDir().mkpath(folders.work);
    return folders;
}

void makeDatabase(const QString &path, const QList<QPair<QString, QString>> &rules)
{
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(u"QSQLITE"_s, u"bench"_s);
        db.setDatabaseName(path);
        db.open();
        QSqlQuery query(db);
        query.exec(u"create table FileList (FileName text, BatFile text)"_s);
        db.transaction();
        for (const auto &rule : rules) {
            query.prepare(u"insert into FileList values (?, ?)"_s);
            query.addBindValue(rule.first);
            query.addBindValue(rule.second);
            query.exec();
        }
        db.commit();
        db.close();
    }
    QSqlDatabase::removeDatabase(u"bench"_s);
}

void reapChildren()
{
    while (::waitpid(-1, nullptr, 0) > 0) { }
}

// Ends the programs these starts began, and nothing else: each start's process is its watcher,
// which passes a signal on to the program's whole tree.
void endStarted(const PassReport &report)
{
    for (const PassEvent &event : report.events) {
        if (event.kind == PassEvent::Kind::Started && event.processId > 0) {
            ::kill(pid_t(event.processId), SIGTERM);
        }
    }
}

double seconds(QElapsedTimer &timer)
{
    return double(timer.nsecsElapsed()) / 1e9;
}

// User and system time of this process, and of the keepers under root (their programs' time
// is not theirs).
double cpuSeconds(const QString &root)
{
    rusage self{};
    ::getrusage(RUSAGE_SELF, &self);
    double total = double(self.ru_utime.tv_sec + self.ru_stime.tv_sec)
        + double(self.ru_utime.tv_usec + self.ru_stime.tv_usec) / 1e6;
    // A keeper holds its folder, under root's folder of starts, as descriptor 4.
    const QString marker = root + u"/FenlowStarts/"_s;
    for (const QString &pid : QDir(u"/proc"_s).entryList(QDir::Dirs)) {
        if (!QFile::symLinkTarget(u"/proc/%1/fd/4"_s.arg(pid)).startsWith(marker)) {
            continue;
        }
        QFile stat(u"/proc/%1/stat"_s.arg(pid));
        if (stat.open(QIODevice::ReadOnly)) {
            const QList<QByteArray> fields = stat.readAll().split(')').value(1).split(' ');
            // After the name: state is field 3, utime 14 and stime 15.
            total += double(fields.value(12).toLongLong() + fields.value(13).toLongLong())
                / double(::sysconf(_SC_CLK_TCK));
        }
    }
    return total;
}

struct Timed {
    double pass = 0; // the pass itself
    double followed = 0; // from the pass's start to the last end recorded (0: not waited for)
    double cpu = 0; // of this process and the keeper, over the same span
    PassReport report;
};

// One pass over the rules of database through the pass session, timed, as the program runs
// them: the real file system, launcher (with its keeper) and clock, the settle time of 2
// seconds and the lease check on, the journal, the output files, and the history written;
// with follow, on until every program's end is recorded.
Timed timedPass(const QString &root, const QString &database, const QString &in, const QString &work, int maxPrograms,
                bool follow)
{
    const RuleList rules = readRules(database).value();
    PosixFileSystem files;
    PosixProcessLauncher launcher(root, root + u"/FenlowStarts"_s, QStringLiteral(FENLOW_KEEPER));
    SystemClock clock;
    FolderSettings settings{in, work, 2, maxPrograms, 0};
    PassSession session(root, settings, {files, launcher, clock});
    Timed timed;
    const double cpuBefore = cpuSeconds(root);
    QElapsedTimer timer;
    timer.start();
    const PassOutcome outcome = session.pass(rules);
    timed.pass = seconds(timer);
    timed.report = outcome.report;
    if (!outcome.historyProblem.isEmpty()) {
        qFatal("%s", qPrintable(outcome.historyProblem));
    }
    if (follow) {
        int ended = outcome.report.programsEnded;
        while (!session.programsIdle()) {
            session.waitForEnds(1000);
            ended += session.follow().report.programsEnded;
        }
        timed.followed = seconds(timer);
        timed.cpu = cpuSeconds(root) - cpuBefore;
        if (ended != outcome.report.programsLaunched + outcome.report.programsQueued) {
            qFatal("%d ends recorded of %d starts", ended,
                   outcome.report.programsLaunched + outcome.report.programsQueued);
        }
    }
    return timed;
}

// (a) one pass over count matching files, one rule launching program (/bin/true).
// With owner, the files are another user's, as a producer running as that user leaves them.
Timed timePass(const QString &root, const QString &name, int count, int maxPrograms, bool follow,
               const QString &program = u"/bin/true"_s, std::optional<uid_t> owner = std::nullopt)
{
    const auto [in, work] = prepare(root, name, count, ".txt");
    if (owner) {
        QDirIterator each(in, QDir::Files);
        while (each.hasNext()) {
            if (::chown(QFile::encodeName(each.next()).constData(), *owner, gid_t(-1)) != 0) {
                qFatal("cannot give the files to user %u", unsigned(*owner));
            }
        }
    }
    makeDatabase(root + u'/' + name + u".mdb"_s, {{u"*.txt"_s, program}});
    const Timed timed = timedPass(root, root + u'/' + name + u".mdb"_s, in, work, maxPrograms, follow);
    const PassReport &report = timed.report;
    if (report.filesMoved != count || report.programsLaunched + report.programsQueued != count
        || !report.failures.isEmpty()) {
        qFatal("pass moved %d and started %d of %d", report.filesMoved, report.programsLaunched, count);
    }
    return timed;
}

// (b') the floor of following: spawn count /bin/true and reap each; wall and CPU time.
QPair<double, double> timeSpawnAndReap(int count)
{
    char program[] = "/bin/true";
    char *argv[] = {program, nullptr};
    rusage before{};
    ::getrusage(RUSAGE_SELF, &before);
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < count; ++i) {
        pid_t pid = 0;
        if (::posix_spawn(&pid, program, nullptr, nullptr, argv, environ) != 0) {
            qFatal("posix_spawn failed");
        }
    }
    reapChildren();
    const double elapsed = seconds(timer);
    rusage after{};
    ::getrusage(RUSAGE_SELF, &after);
    const auto cpu = [](const rusage &usage) {
        return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
            + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    };
    return {elapsed, cpu(after) - cpu(before)};
}

// (e) a pass whose starts wait behind one long program: the peak memory of the process.
void measureQueue(int count)
{
    QTemporaryDir root;
    const auto [in, work] = prepare(root.path(), u"queue"_s, count, ".txt");
    makeDatabase(root.path() + u"/queue.mdb"_s, {{u"*.txt"_s, u"sleep 600"_s}});
    const RuleList rules = readRules(root.path() + u"/queue.mdb"_s).value();
    PosixFileSystem files;
    PosixProcessLauncher launcher(root.path(), root.path() + u"/FenlowStarts"_s, QStringLiteral(FENLOW_KEEPER));
    SystemClock clock;
    FolderSettings settings{in, work, 2, 1, 0};
    PassSession session(root.path(), settings, {files, launcher, clock});
    rusage before{};
    ::getrusage(RUSAGE_SELF, &before);
    QElapsedTimer timer;
    timer.start();
    const PassOutcome outcome = session.pass(rules);
    const PassOutcome followed = session.follow();
    rusage after{};
    ::getrusage(RUSAGE_SELF, &after);
    std::printf("%d files, one program at a time: moved %d, queued %d in %.1f s; peak RSS %.1f MiB (%.1f MiB before "
                "the pass)\n",
                count, outcome.report.filesMoved, followed.programsQueued, seconds(timer),
                double(after.ru_maxrss) / 1024.0, double(before.ru_maxrss) / 1024.0);
    endStarted(outcome.report);
    endStarted(followed.report);
}

// (b) the floor: rename and posix_spawn of /bin/true, without waiting.
double timeFloor(const QString &root, int count)
{
    const auto [in, work] = prepare(root, u"floor"_s, count, ".txt");
    QList<QByteArray> names;
    DIR *dir = ::opendir(QFile::encodeName(in).constData());
    while (const dirent *entry = ::readdir(dir)) {
        if (entry->d_name[0] != '.') {
            names.append(entry->d_name);
        }
    }
    ::closedir(dir);
    const QByteArray from = QFile::encodeName(in) + '/';
    const QByteArray to = QFile::encodeName(work) + '/';
    char program[] = "/bin/true";
    char *argv[] = {program, nullptr};
    QElapsedTimer timer;
    timer.start();
    for (const QByteArray &name : names) {
        if (::rename((from + name).constData(), (to + name).constData()) != 0) {
            qFatal("rename failed");
        }
        pid_t pid = 0;
        if (::posix_spawn(&pid, program, nullptr, nullptr, argv, environ) != 0) {
            qFatal("posix_spawn failed");
        }
    }
    const double elapsed = seconds(timer);
    reapChildren();
    return elapsed;
}

// (c) the shell loop an operator would write instead.
double timeShell(const QString &root, int count)
{
    const auto [in, work] = prepare(root, u"shell"_s, count, ".txt");
    // cp, rm and the background start of the program, once per file.
    const QString loop = u"for f in \"$1\"/*.txt; do cp \"$f\" \"$2\"/; rm \"$f\"; /bin/true & done; wait"_s;
    QElapsedTimer timer;
    timer.start();
    QProcess shell;
    shell.start(u"/bin/sh"_s, {u"-c"_s, loop, u"sh"_s, in, work});
    shell.waitForFinished(-1);
    const double elapsed = seconds(timer);
    if (QDir(in).entryList(QDir::Files).size() != 0) {
        qFatal("shell loop left files");
    }
    return elapsed;
}

// (d) 100 rules that match none of count files, against 100 plain readdir scans.
QPair<double, double> timeListing(const QString &root, int count, int rules)
{
    const auto [in, work] = prepare(root, u"scan"_s, count, ".dat");
    QList<QPair<QString, QString>> table;
    for (int i = 0; i < rules; ++i) {
        table.append({u"rule%1_*.txt"_s.arg(i, 3, 10, QLatin1Char('0')), u"/bin/true"_s});
    }
    makeDatabase(root + "/scan.mdb", table);
    const Timed timed = timedPass(root, root + "/scan.mdb", in, work, 32, false);
    const double pass = timed.pass;
    if (timed.report.filesMoved != 0) {
        qFatal("a rule matched");
    }

    const QByteArray folder = QFile::encodeName(in);
    long entries = 0;
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < rules; ++i) {
        DIR *dir = ::opendir(folder.constData());
        while (::readdir(dir)) {
            ++entries;
        }
        ::closedir(dir);
    }
    const double scans = seconds(timer);
    if (entries < long(count) * rules) {
        qFatal("scan saw too few entries");
    }
    return {pass, scans};
}

// (f) count starts of /bin/true with the default limit, until every end is recorded: through the
// processing service in this process's event loop, as the window drives it, and through
// fenlowctl pass --wait, each on a program folder of its own.
void timeService(int count)
{
    QTemporaryDir root;
    const auto [in, work] = prepare(root.path(), u"service"_s, count, ".txt");
    makeDatabase(root.path() + u"/service.mdb"_s, {{u"*.txt"_s, u"/bin/true"_s}});
    PosixFileSystem files;
    PosixProcessLauncher launcher(root.path(), root.path() + u"/FenlowStarts"_s, QStringLiteral(FENLOW_KEEPER));
    SystemClock clock;
    IniProfileFile profile;
    FolderSettings settings{in, work, 2, 32, 0};
    ProcessingService service(root.path(), root.path() + u"/service.mdb"_s, settings,
                              {files, launcher, clock, profile});
    int ended = 0;
    QObject::connect(&service, &ProcessingService::programsFollowed,
                     [&ended](const PassOutcome &outcome) { ended += outcome.report.programsEnded; });
    QElapsedTimer timer;
    timer.start();
    const PassOutcome outcome = service.passNow();
    ended += outcome.report.programsEnded;
    if (!service.programsIdle()) {
        QEventLoop waiting;
        QObject::connect(&service, &ProcessingService::programsEnded, &waiting, &QEventLoop::quit);
        waiting.exec();
    }
    const double throughService = seconds(timer);
    if (ended != count) {
        qFatal("service: %d ends recorded of %d", ended, count);
    }

    QTemporaryDir other;
    const auto [otherIn, otherWork] = prepare(other.path(), u"wait"_s, count, ".txt");
    makeDatabase(other.path() + u"/AttFile.mdb"_s, {{u"*.txt"_s, u"/bin/true"_s}});
    QFile ini(other.path() + u"/Fenlow.ini"_s);
    if (!ini.open(QIODevice::WriteOnly)
        || ini.write(u"[Center]\r\nserch=%1\r\nremove=%2\r\n"_s.arg(otherIn, otherWork).toUtf8()) < 0) {
        qFatal("cannot write %s", qPrintable(ini.fileName()));
    }
    ini.close();
    QProcess pass;
    timer.restart();
    pass.start(QStringLiteral(FENLOWCTL), {u"--folder"_s, other.path(), u"pass"_s, u"--wait"_s});
    if (!pass.waitForFinished(-1) || pass.exitCode() != 0) {
        qFatal("fenlowctl pass --wait: %s", pass.readAllStandardError().constData());
    }
    const double passWait = seconds(timer);
    std::printf("%d starts of /bin/true, limit 32, to the last end recorded: through the service %.3f s, "
                "fenlowctl pass --wait %.3f s; service/pass --wait %.2f\n",
                count, throughService, passWait, throughService / passWait);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc >= 2 && QByteArray(argv[1]) == "limited") { // the pass with the default limit alone, for a profile
        QTemporaryDir root;
        const int count = argc >= 3 ? QByteArray(argv[2]).toInt() : 10000;
        const Timed limited = timePass(root.path(), u"limited"_s, count, 32, false, u"sleep 600"_s);
        std::printf("%d files, limit 32: pass %.3f s\n", count, limited.pass);
        endStarted(limited.report);
        return 0;
    }
    if (argc >= 2 && QByteArray(argv[1]) == "service") {
        timeService(argc >= 3 ? QByteArray(argv[2]).toInt() : 2000);
        return 0;
    }
    if (argc >= 2 && QByteArray(argv[1]) == "queue") {
        measureQueue(argc >= 3 ? QByteArray(argv[2]).toInt() : 100000);
        return 0;
    }
    QList<int> counts;
    for (int i = 1; i < argc; ++i) {
        counts.append(QString::fromLocal8Bit(argv[i]).toInt());
    }
    if (counts.isEmpty()) {
        counts = {1000, 10000};
    }

    for (int count : counts) {
        QTemporaryDir root;
        // No limit: every program starts during the pass; then on until every end is recorded.
        const Timed unlimited = timePass(root.path(), u"pass"_s, count, 0, true);
        const double floor = timeFloor(root.path(), count);
        const auto [spawnAndReap, spawnAndReapCpu] = timeSpawnAndReap(count);
        // The default limit, reached: 32 programs that run on, and the pass moves every file and
        // queues what waits.
        const Timed limited = timePass(root.path(), u"limited"_s, count, 32, false, u"sleep 600"_s);
        endStarted(limited.report);
        const double shell = timeShell(root.path(), count);
        // Another user's files are copied (root only can make them); in a program folder of its
        // own, whose journal holds none of the limited pass's queued starts.
        QTemporaryDir foreignRoot;
        const std::optional<Timed> foreign = ::geteuid() == 0
            ? std::optional(timePass(foreignRoot.path(), u"foreign"_s, count, 0, false, u"/bin/true"_s, 65534))
            : std::nullopt;
        std::printf("%6d files: pass %.3f s, floor %.3f s, shell %.3f s; pass/floor %.2f, shell/pass %.2f\n", count,
                    unlimited.pass, floor, shell, unlimited.pass / floor, shell / unlimited.pass);
        std::printf("%6d files, limit 32 reached: pass %.3f s (%d queued); pass/floor %.2f\n", count, limited.pass,
                    limited.report.programsQueued, limited.pass / floor);
        if (foreign) {
            std::printf("%6d files of another user, copied: pass %.3f s; against own files %.2f\n", count,
                        foreign->pass, foreign->pass / unlimited.pass);
        }
        std::printf("%6d starts followed to the last end recorded: %.3f s, CPU %.3f s (Fenlow and its keeper); "
                    "spawn and reap %.3f s, CPU %.3f s; followed/spawn-and-reap %.2f, CPU/spawn-and-reap %.2f\n",
                    count, unlimited.followed, unlimited.cpu, spawnAndReap, spawnAndReapCpu,
                    unlimited.followed / spawnAndReap, unlimited.cpu / spawnAndReap);
        std::fflush(stdout);
    }

    QTemporaryDir root;
    const auto [pass, scans] = timeListing(root.path(), 10000, 100);
    std::printf("100 rules over 10000 unmatched files: pass %.3f s, 100 readdir scans %.3f s; pass/readdir %.2f\n",
                pass, scans, pass / scans);
    return 0;
}
