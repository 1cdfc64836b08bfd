// A soak run: producers write files of random sizes into the search folder, some of them
// slowly over several seconds, while a pass runs every second against a real program that
// notes each start. At the end every file must be in the work folder exactly once with its
// original content, the starts must equal the files, and no hidden claim or copy may be left.
//
// With "kills", fenlowctl run does the passes and is killed with SIGKILL at random moments and
// started again, while programs of random length run and some of them fail: every file must
// still arrive once and whole, every file's program start at least once (a second time only for
// the one start a kill can leave in flight), and every end be in the history with its true code.
//
// Not a test: it prints figures and exits 1 on any fault.
// Run: build/bench/soak [seconds]   or: build/bench/soak kills [seconds]

#include "engine/dispatchpass.h"
#include "engine/history.h"
#include "engine/rulestore.h"
#include "platform/clock.h"
#include "platform/posixfilesystem.h"
#include "platform/posixprocesslauncher.h"
#include "platform/wildcard.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QRandomGenerator>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>

using namespace Qt::StringLiterals;

namespace {

struct Manifest {
    std::mutex mutex;
    QHash<QString, QByteArray> hashes; // name -> SHA-256 of what was written
};

// Writes files until stop: most at once, some in pieces over several seconds, the way a slow
// producer or a copy over a network does.
void produce(int id, const QString &search, std::atomic<bool> &stop, Manifest &manifest)
{
    QRandomGenerator random(quint32(id) * 7919u + 17u);
    for (int n = 0; !stop; ++n) {
        // One in five is a file whose program fails, in the soak with kills.
        const QString name
            = u"p%1-%2.%3"_s.arg(id).arg(n, 6, 10, QLatin1Char('0')).arg(n % 5 == 4 ? u"fail"_s : u"dat"_s);
        const qsizetype size = random.bounded(4) == 0 ? random.bounded(1 << 20) : random.bounded(1 << 14);
        QByteArray content(size, Qt::Uninitialized);
        for (char &c : content) {
            c = char(random.bounded(256));
        }
        const bool slow = random.bounded(5) == 0;
        QFile file(search + u'/' + name);
        if (!file.open(QIODevice::WriteOnly)) {
            std::fprintf(stderr, "cannot create %s\n", qPrintable(file.fileName()));
            std::exit(1);
        }
        const qsizetype pieces = slow ? 1 + random.bounded(8) : 1;
        for (qsizetype piece = 0; piece < pieces; ++piece) {
            const qsizetype from = content.size() * piece / pieces;
            const qsizetype to = content.size() * (piece + 1) / pieces;
            file.write(content.constData() + from, to - from);
            file.flush();
            if (slow) {
                QThread::msleep(200 + random.bounded(500));
            }
        }
        file.close();
        {
            const std::lock_guard lock(manifest.mutex);
            manifest.hashes.insert(name, QCryptographicHash::hash(content, QCryptographicHash::Sha256));
        }
        QThread::msleep(random.bounded(50));
    }
}

bool makeDatabase(const QString &path, const QString &command)
{
    bool ok = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(u"QSQLITE"_s, u"soak"_s);
        db.setDatabaseName(path);
        ok = db.open();
        QSqlQuery query(db);
        ok = ok && query.exec(u"create table FileList (FileName text, BatFile text)"_s);
        query.prepare(u"insert into FileList values (?, ?)"_s);
        query.addBindValue(u"*"_s);
        query.addBindValue(command);
        ok = ok && query.exec();
        db.close();
    }
    QSqlDatabase::removeDatabase(u"soak"_s);
    return ok;
}

QStringList hiddenEntries(const QString &folder)
{
    return QDir(folder).entryList(QDir::Hidden | QDir::Files | QDir::NoDotAndDotDot).filter(u".fenlow"_s);
}

// Checks that every file the producers wrote is in work once, with what was written.
int checkArrivals(const QString &work, const Manifest &manifest, qint64 *bytes, int others = 0)
{
    int faults = 0;
    for (auto it = manifest.hashes.cbegin(); it != manifest.hashes.cend(); ++it) {
        QFile file(work + u'/' + it.key());
        if (!file.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "missing in the work folder: %s\n", qPrintable(it.key()));
            ++faults;
            continue;
        }
        const QByteArray content = file.readAll();
        *bytes += content.size();
        if (QCryptographicHash::hash(content, QCryptographicHash::Sha256) != it.value()) {
            std::fprintf(stderr, "content differs: %s\n", qPrintable(it.key()));
            ++faults;
        }
    }
    const QStringList arrived = QDir(work).entryList(QDir::Files);
    if (arrived.size() != manifest.hashes.size() + others) {
        std::fprintf(stderr, "%lld files arrived for %lld written\n", static_cast<long long>(arrived.size()),
                     static_cast<long long>(manifest.hashes.size() + others));
        ++faults;
    }
    return faults;
}

// The fenlowctl of this build, unless FENLOWCTL names another (a copy, so that a long soak can
// go on while the build changes).
QString fenlowctl()
{
    return qEnvironmentVariableIsEmpty("FENLOWCTL") ? QStringLiteral(FENLOWCTL) : qEnvironmentVariable("FENLOWCTL");
}

// A keeper holds its folder of starts open as descriptor 4.
// Writes a shell script; "%%" in it stands for "%".
bool writeScript(const QString &path, QString text)
{
    const QByteArray script = text.replace(u"%%"_s, u"%"_s).toUtf8();
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(script) == script.size();
}

bool keepersRunFor(const QString &root)
{
    const QString marker = root + u"/FenlowStarts/"_s;
    for (const QString &pid : QDir(u"/proc"_s).entryList(QDir::Dirs)) {
        if (QFile::symLinkTarget(u"/proc/%1/fd/4"_s.arg(pid)).startsWith(marker)) {
            return true;
        }
    }
    return false;
}

// Namesakes: the same few names again and again, each round's content new. A round is written
// once the last one has left the search folder, so the work folder still holds the older file of
// each name when the newer arrives: no start may ever run on the older content again.
constexpr int kNamesakes = 6;

QString namesake(int n)
{
    return u"same%1.nam"_s.arg(n);
}

void produceNamesakes(const QString &search, std::atomic<bool> &stop, std::atomic<int> &rounds)
{
    QRandomGenerator random(4099);
    while (!stop) {
        const int round = rounds + 1;
        for (int n = 0; n < kNamesakes; ++n) {
            QFile file(search + u'/' + namesake(n));
            if (file.open(QIODevice::WriteOnly)) {
                file.write(QByteArray::number(round) + '\n' + QByteArray(random.bounded(200000), 'n'));
            }
        }
        rounds = round;
        while (!stop) {
            bool gone = true;
            for (int n = 0; n < kNamesakes && gone; ++n) {
                gone = !QFile::exists(search + u'/' + namesake(n));
            }
            if (gone) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
}

// Reads the namesakes' log ("NAME|ROUND" per start): a start on a round older than one already
// started for that name ran on old content; every round written must have started.
int checkNamesakes(const QString &log, int rounds, int *runs, int *oldRuns)
{
    QHash<QString, int> latest;
    QHash<QString, QSet<int>> started;
    QFile file(log);
    if (file.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : file.readAll().split('\n')) {
            const QList<QByteArray> fields = line.split('|');
            if (fields.size() != 2) {
                continue;
            }
            const QString name = QString::fromUtf8(fields[0]);
            const int round = fields[1].toInt();
            ++*runs;
            if (round < latest.value(name)) {
                std::fprintf(stderr, "%s started on round %d after round %d\n", qPrintable(name), round,
                             latest.value(name));
                ++*oldRuns;
            }
            latest[name] = std::max(latest.value(name), round);
            started[name].insert(round);
        }
    }
    int faults = *oldRuns;
    for (int n = 0; n < kNamesakes; ++n) {
        for (int round = 1; round <= rounds; ++round) {
            if (!started.value(namesake(n)).contains(round)) {
                std::fprintf(stderr, "%s round %d never started\n", qPrintable(namesake(n)), round);
                ++faults;
            }
        }
    }
    return faults;
}

int soakWithKills(int duration)
{
    constexpr int kProducers = 3;
    QTemporaryDir root;
    root.setAutoRemove(qEnvironmentVariableIsEmpty("SOAK_KEEP")); // to look into after a fault
    // The search folder on another file system where there is one, so that a move is a copy that
    // a kill can cut in two.
    std::unique_ptr<QTemporaryDir> elsewhere;
    struct stat rootStat { };
    struct stat shmStat { };
    if (::stat(QFile::encodeName(root.path()).constData(), &rootStat) == 0 && ::stat("/dev/shm", &shmStat) == 0
        && rootStat.st_dev != shmStat.st_dev) {
        elsewhere = std::make_unique<QTemporaryDir>(u"/dev/shm/fenlow-soak-XXXXXX"_s);
    }
    const QString search
        = elsewhere && elsewhere->isValid() ? elsewhere->filePath(u"search"_s) : root.filePath(u"search"_s);
    const QString work = root.filePath(u"work"_s);
    const QString starts = root.filePath(u"starts.log"_s);
    const QString namesakeLog = root.filePath(u"namesakes.log"_s);
    QDir().mkpath(search);
    QDir().mkpath(work);
    const QString program = root.filePath(u"program.sh"_s);
    const QString namesakeProgram = root.filePath(u"namesake.sh"_s);
    // The first notes its start, runs up to two seconds, and ends with the file's code; the
    // namesakes' notes which round of its file it runs on.
    if (!writeScript(program,
                     u"echo \"$FENLOW_NAME\" >> '%1'\n"
                     u"sleep \"$(( $$ %% 3 )).$(( $$ %% 10 ))\"\n"
                     u"echo \"$FENLOW_NAME ends\" >&2\n"
                     u"exit \"$1\"\n"_s.arg(starts))
        || !writeScript(namesakeProgram,
                        u"echo \"$FENLOW_NAME|$(head -n 1 \"$FENLOW_FILE\")\" >> '%1'\n"
                        u"sleep 0.$(( $$ %% 10 ))\n"_s.arg(namesakeLog))) {
        std::fprintf(stderr, "cannot write the programs\n");
        return 1;
    }
    // Three rules: the files that fail, the others, and the namesakes.
    bool ok = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(u"QSQLITE"_s, u"soak"_s);
        db.setDatabaseName(root.filePath(u"AttFile.mdb"_s));
        ok = db.open();
        QSqlQuery query(db);
        ok = ok && query.exec(u"create table FileList (FileName text, BatFile text)"_s);
        for (const auto &[pattern, code] : {std::pair{u"*.fail"_s, 3}, std::pair{u"*.dat"_s, 0}}) {
            query.prepare(u"insert into FileList values (?, ?)"_s);
            query.addBindValue(pattern);
            query.addBindValue(u"/bin/sh '%1' %2"_s.arg(program).arg(code));
            ok = ok && query.exec();
        }
        query.prepare(u"insert into FileList values (?, ?)"_s);
        query.addBindValue(u"*.nam"_s);
        query.addBindValue(u"/bin/sh '%1'"_s.arg(namesakeProgram));
        ok = ok && query.exec();
        db.close();
    }
    QSqlDatabase::removeDatabase(u"soak"_s);
    QFile ini(root.filePath(u"Fenlow.ini"_s));
    if (!ok || !ini.open(QIODevice::WriteOnly)
        || ini.write(u"[Center]\r\nserch=%1\r\nremove=%2\r\nsettle=1\r\nmaxprograms=8\r\n"_s.arg(search, work).toUtf8())
            < 0) {
        std::fprintf(stderr, "cannot write the program folder\n");
        return 1;
    }
    ini.close();

    Manifest manifest;
    std::atomic<bool> stop = false;
    std::vector<std::thread> producers;
    for (int id = 0; id < kProducers; ++id) {
        producers.emplace_back(produce, id, search, std::ref(stop), std::ref(manifest));
    }
    std::atomic<int> rounds = 0;
    producers.emplace_back(produceNamesakes, search, std::ref(stop), std::ref(rounds));
    const auto startRun = [&] {
        auto *run = new QProcess;
        run->setStandardOutputFile(QProcess::nullDevice());
        run->setStandardErrorFile(root.filePath(u"run.log"_s), QIODevice::Append);
        run->start(fenlowctl(), {u"--folder"_s, root.path(), u"run"_s, u"--minute-seconds"_s, u"1"_s});
        run->waitForStarted();
        return run;
    };
    QRandomGenerator random(20261212);
    int kills = 0;
    QElapsedTimer elapsed;
    elapsed.start();
    while (elapsed.elapsed() < qint64(duration) * 1000) {
        std::unique_ptr<QProcess> run(startRun());
        QThread::msleep(300 + random.bounded(4000));
        run->kill(); // SIGKILL: mid-pass, mid-move, mid-start, wherever it is
        run->waitForFinished();
        ++kills;
    }
    stop = true;
    for (std::thread &producer : producers) {
        producer.join();
    }
    // The last files settle and go; then every program ends and is recorded.
    std::unique_ptr<QProcess> last(startRun());
    for (int wait = 0; wait < 120 && !QDir(search).entryList(QDir::Files).isEmpty(); ++wait) {
        QThread::msleep(1000);
    }
    QThread::msleep(3000);
    last->terminate();
    last->waitForFinished(60000);
    for (int wait = 0; wait < 120 && keepersRunFor(root.path()); ++wait) {
        QThread::msleep(500);
    }
    QProcess collect;
    collect.start(fenlowctl(), {u"--folder"_s, root.path(), u"pass"_s, u"--wait"_s});
    collect.waitForFinished(-1);

    int faults = 0;
    qint64 bytes = 0;
    faults += checkArrivals(work, manifest, &bytes, kNamesakes);
    int namesakeRuns = 0;
    int oldRuns = 0;
    faults += checkNamesakes(namesakeLog, rounds, &namesakeRuns, &oldRuns);
    // Starts: each file at least once; a second start only for a start in flight at a kill.
    QHash<QString, int> startsOf;
    QFile startLog(starts);
    if (startLog.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : startLog.readAll().split('\n')) {
            if (!line.isEmpty()) {
                ++startsOf[QString::fromUtf8(line)];
            }
        }
    }
    int secondStarts = 0;
    for (auto it = manifest.hashes.cbegin(); it != manifest.hashes.cend(); ++it) {
        const int count = startsOf.value(it.key());
        if (count == 0) {
            std::fprintf(stderr, "never started: %s\n", qPrintable(it.key()));
            ++faults;
        }
        secondStarts += std::max(0, count - 1);
    }
    if (secondStarts > kills) {
        std::fprintf(stderr, "%d second starts for %d kills\n", secondStarts, kills);
        ++faults;
    }
    // Ends: one for each start, with the code the program ended with; every move in the history.
    History history(root.filePath(History::FileName));
    QHash<QString, int> endsOf;
    QHash<QString, int> movesOf;
    int ends = 0;
    int failedEnds = 0;
    if (history.open()) {
        for (const HistoryEntry &entry : history.entries({}, {}).value()) {
            if (entry.kind == Outcome::Moved || entry.kind == Outcome::Replaced) {
                ++movesOf[entry.file];
            }
            if (entry.kind != Outcome::Ended) {
                continue;
            }
            ++ends;
            ++endsOf[entry.file];
            const int expected = entry.file.endsWith(u".fail"_s) ? 3 : 0;
            if (entry.end.exitCode != expected) {
                std::fprintf(stderr, "%s ended with %s, not %d\n", qPrintable(entry.file),
                             qPrintable(describeEnd(entry.end)), expected);
                ++faults;
            }
            failedEnds += entry.end.failed() ? 1 : 0;
        }
        if (!StartJournal(history).openStarts().value().isEmpty()) {
            std::fprintf(stderr, "%lld starts still open in the journal\n",
                         static_cast<long long>(StartJournal(history).openStarts().value().size()));
            ++faults;
        }
    }
    for (auto it = startsOf.cbegin(); it != startsOf.cend(); ++it) {
        if (endsOf.value(it.key()) != it.value()) {
            std::fprintf(stderr, "%s: %d starts, %d ends recorded\n", qPrintable(it.key()), it.value(),
                         endsOf.value(it.key()));
            ++faults;
        }
    }
    for (auto it = manifest.hashes.cbegin(); it != manifest.hashes.cend(); ++it) {
        if (movesOf.value(it.key()) != 1) {
            std::fprintf(stderr, "%s: %d moves in the history\n", qPrintable(it.key()), movesOf.value(it.key()));
            ++faults;
        }
    }
    int namesakeEnds = 0;
    for (int n = 0; n < kNamesakes; ++n) {
        namesakeEnds += endsOf.value(namesake(n));
        if (movesOf.value(namesake(n)) != rounds) {
            std::fprintf(stderr, "%s: %d moves in the history for %d rounds\n", qPrintable(namesake(n)),
                         movesOf.value(namesake(n)), int(rounds));
            ++faults;
        }
    }
    if (namesakeEnds != namesakeRuns) {
        std::fprintf(stderr, "namesakes: %d starts, %d ends recorded\n", namesakeRuns, namesakeEnds);
        ++faults;
    }
    const QStringList hidden = hiddenEntries(search) + hiddenEntries(work);
    if (!hidden.isEmpty()) {
        std::fprintf(stderr, "left behind: %s\n", qPrintable(hidden.join(u", "_s)));
        ++faults;
    }
    std::printf("soak with kills %d s: %lld files (%.1f MiB) by %d producers, %d SIGKILLs of fenlowctl run, "
                "%d ends recorded (%d failed, as meant), %d second starts; %d rounds of %d namesakes%s, %d runs, "
                "%d on old content; %s\n",
                duration, static_cast<long long>(manifest.hashes.size()), double(bytes) / (1 << 20), kProducers, kills,
                ends, failedEnds, secondStarts, int(rounds), kNamesakes, elsewhere ? " from another file system" : "",
                namesakeRuns, oldRuns, faults == 0 ? "every file once, whole, started and its end recorded" : "FAULTS");
    return faults == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc > 1 && QByteArray(argv[1]) == "kills") {
        return soakWithKills(argc > 2 ? QString::fromLocal8Bit(argv[2]).toInt() : 60);
    }
    const int duration = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 20;
    constexpr int kProducers = 4;

    QTemporaryDir root;
    // The work folder on another file system when there is one: every move is a claim and a copy.
    struct stat here { };
    struct stat shm { };
    const bool acrossFileSystems = ::stat("/dev/shm", &shm) == 0 && ::access("/dev/shm", W_OK) == 0
        && ::stat(QFile::encodeName(root.path()).constData(), &here) == 0 && here.st_dev != shm.st_dev;
    QTemporaryDir workRoot(acrossFileSystems ? u"/dev/shm/fenlow-soak-XXXXXX"_s : root.filePath(u"work-XXXXXX"_s));
    const QString search = root.filePath(u"search"_s);
    const QString work = workRoot.filePath(u"work"_s);
    const QString starts = root.filePath(u"starts.log"_s);
    QDir().mkpath(search);
    QDir().mkpath(work);
    if (!makeDatabase(root.filePath(u"AttFile.mdb"_s), u"/bin/sh -c \"echo started >> '%1'\""_s.arg(starts))) {
        std::fprintf(stderr, "cannot create the rule database\n");
        return 1;
    }

    const RuleList rules = readRules(root.filePath(u"AttFile.mdb"_s)).value();
    PosixFileSystem files;
    PosixProcessLauncher launcher(root.path(), root.path() + u"/FenlowStarts"_s, QStringLiteral(FENLOW_KEEPER));
    SystemClock clock;
    Manifest manifest;
    std::atomic<bool> stop = false;
    std::vector<std::thread> producers;
    for (int id = 0; id < kProducers; ++id) {
        producers.emplace_back(produce, id, search, std::ref(stop), std::ref(manifest));
    }

    int passes = 0;
    int waitedMost = 0;
    long moved = 0;
    int failures = 0;
    QElapsedTimer elapsed;
    elapsed.start();
    const auto pass = [&] {
        const PassReport report
            = runDispatchPass(rules, {search, work, files, launcher, clock, 2, false, nullptr, {}, {}});
        ++passes;
        moved += report.filesMoved;
        waitedMost = std::max(waitedMost, report.filesWaiting);
        for (const PassFailure &failure : report.failures) {
            std::fprintf(stderr, "pass failure: %s\n", qPrintable(describe(failure)));
            ++failures;
        }
    };
    while (elapsed.elapsed() < qint64(duration) * 1000) {
        pass();
        QThread::msleep(1000);
    }
    stop = true;
    for (std::thread &producer : producers) {
        producer.join();
    }
    // The files written last settle, then go.
    for (int extra = 0; extra < 30 && !files.listPlainFiles(search, WildcardPattern(u"*"_s)).isEmpty(); ++extra) {
        QThread::msleep(1000);
        pass();
    }
    while (::waitpid(-1, nullptr, 0) > 0) { }

    int faults = failures;
    const QStringList left = files.listPlainFiles(search, WildcardPattern(u"*"_s));
    if (!left.isEmpty()) {
        std::fprintf(stderr, "%lld files never left the search folder\n", static_cast<long long>(left.size()));
        ++faults;
    }
    qint64 bytes = 0;
    faults += checkArrivals(work, manifest, &bytes);
    QFile startLog(starts);
    const qsizetype started = startLog.open(QIODevice::ReadOnly) ? startLog.readAll().count('\n') : 0;
    if (started != manifest.hashes.size() || moved != manifest.hashes.size()) {
        std::fprintf(stderr, "%lld programs started and %ld files moved for %lld files\n",
                     static_cast<long long>(started), moved, static_cast<long long>(manifest.hashes.size()));
        ++faults;
    }
    const QStringList hidden = hiddenEntries(search) + hiddenEntries(work);
    if (!hidden.isEmpty()) {
        std::fprintf(stderr, "left behind: %s\n", qPrintable(hidden.join(u", "_s)));
        ++faults;
    }
    std::printf("soak %d s%s: %lld files (%.1f MiB) by %d producers, %d passes, %lld starts, at most %d waiting in "
                "one pass; %s\n",
                duration, acrossFileSystems ? " across file systems" : "",
                static_cast<long long>(manifest.hashes.size()), double(bytes) / (1 << 20), kProducers, passes,
                static_cast<long long>(started), waitedMost, faults == 0 ? "every file once, whole" : "FAULTS");
    return faults == 0 ? 0 : 1;
}
