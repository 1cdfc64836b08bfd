// How soon a file's program starts after the file is closed, with fenlowctl run watching the
// search folder (watch=1, settle=0) and with the minute's pass alone; the CPU time fenlowctl
// uses meanwhile; and what one burst costs over a folder full of names no rule takes.
//
// A producer writes and closes files at a steady rate; the rule's program notes its start time.
// The latency of a file is its program's start less its close.
//
// Not a test: it prints figures, and exits 1 when a file's program never starts.
// Run: build/bench/bench_watch [watch|minute] [seconds [files per second]]
//      build/bench/bench_watch burst [rules [unmatched files [burst]]]

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

double realNow()
{
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// Writes name into folder and closes it; the time just after the close.
double writeAndClose(const QString &folder, const QString &name)
{
    const QByteArray path = QFile::encodeName(folder + u'/' + name);
    const int file = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    static const QByteArray content(4096, 'x');
    if (file < 0 || ::write(file, content.constData(), size_t(content.size())) != content.size()) {
        std::perror(path.constData());
        std::exit(2);
    }
    ::close(file);
    return realNow();
}

// A program folder: rules (pattern, command) and Fenlow.ini with the keys given.
struct ProgramFolder {
    QTemporaryDir root;
    QString search = root.filePath(u"search"_s);
    QString work = root.filePath(u"work"_s);
    QString starts = root.filePath(u"starts.log"_s);

    bool make(const QList<std::pair<QString, QString>> &rules, const QString &keys)
    {
        bool ok = QDir().mkpath(search) && QDir().mkpath(work);
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(u"QSQLITE"_s, u"bench"_s);
            db.setDatabaseName(root.filePath(u"AttFile.mdb"_s));
            ok = ok && db.open();
            QSqlQuery query(db);
            ok = ok && query.exec(u"create table FileList (FileName text, BatFile text)"_s);
            for (const auto &[pattern, command] : rules) {
                query.prepare(u"insert into FileList values (?, ?)"_s);
                query.addBindValue(pattern);
                query.addBindValue(command);
                ok = ok && query.exec();
            }
            db.close();
        }
        QSqlDatabase::removeDatabase(u"bench"_s);
        QFile ini(root.filePath(u"Fenlow.ini"_s));
        return ok && ini.open(QIODevice::WriteOnly)
            && ini.write(
                   u"[Center]\r\nserch=%1\r\nremove=%2\r\nsettle=0\r\nmaxprograms=0\r\n%3"_s.arg(search, work, keys)
                       .toUtf8())
            > 0;
    }
    // The rule's program: notes the file's name and the time it started.
    [[nodiscard]] QString notingCommand() const
    {
        return u"/bin/sh -c 'echo \"$FENLOW_NAME $(date +%s.%N)\" >> %1'"_s.arg(starts);
    }
    // name -> when its program started
    [[nodiscard]] QHash<QString, double> started() const
    {
        QHash<QString, double> times;
        QFile log(starts);
        if (log.open(QIODevice::ReadOnly)) {
            for (const QByteArray &line : log.readAll().split('\n')) {
                const QList<QByteArray> fields = line.split(' ');
                if (fields.size() == 2) {
                    times.insert(QString::fromUtf8(fields[0]), fields[1].toDouble());
                }
            }
        }
        return times;
    }
};

// fenlowctl run on the folder, until stopped; started once it says it processes.
class Run {
public:
    explicit Run(const ProgramFolder &folder)
    {
        m_process.setStandardOutputFile(QProcess::nullDevice());
        m_process.setStandardErrorFile(folder.root.filePath(u"run.log"_s));
        m_process.start(QStringLiteral(FENLOWCTL), {u"--folder"_s, folder.root.path(), u"run"_s});
        m_process.waitForStarted();
        m_log = folder.root.filePath(u"run.log"_s);
        // Until it has begun (and, with the watch, is watching).
        for (int i = 0; i < 500 && !log().contains(u"処理を開始しました"_s); ++i) {
            QThread::msleep(10);
        }
    }
    [[nodiscard]] QString log() const
    {
        QFile file(m_log);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }
    // The CPU time it has used, user and system, in seconds.
    [[nodiscard]] double cpuSeconds() const
    {
        QFile stat(u"/proc/%1/stat"_s.arg(m_process.processId()));
        if (!stat.open(QIODevice::ReadOnly)) {
            return -1;
        }
        const QByteArray text = stat.readAll();
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        return (fields.value(11).toDouble() + fields.value(12).toDouble()) / double(::sysconf(_SC_CLK_TCK));
    }
    ~Run()
    {
        // Ended by its own pid, as an operator's kill would.
        ::kill(pid_t(m_process.processId()), SIGTERM);
        m_process.waitForFinished(10000);
    }

private:
    QProcess m_process;
    QString m_log;
};

double percentile(std::vector<double> values, double fraction)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[std::min(values.size() - 1, size_t(fraction * double(values.size())))];
}

int latency(bool watch, int seconds, int rate)
{
    ProgramFolder folder;
    if (!folder.make({{u"*.dat"_s, folder.notingCommand()}}, watch ? u"watch=1\r\n"_s : QString())) {
        std::fprintf(stderr, "cannot make the program folder\n");
        return 2;
    }
    Run run(folder);
    if (watch && !run.log().contains(u"監視中"_s)) {
        std::fprintf(stderr, "the watch did not begin:\n%s", qPrintable(run.log()));
        return 1;
    }
    const double cpuBefore = run.cpuSeconds();
    QHash<QString, double> closed;
    const int files = seconds * rate;
    const double begin = realNow();
    for (int i = 0; i < files; ++i) {
        const double due = begin + double(i) / rate;
        while (realNow() < due) {
            const double wait = due - realNow();
            if (wait > 0) {
                ::usleep(useconds_t(std::min(wait, 0.01) * 1e6));
            }
        }
        const QString name = u"f%1.dat"_s.arg(i, 6, 10, QLatin1Char('0'));
        closed.insert(name, writeAndClose(folder.search, name));
    }
    const double produced = realNow() - begin;
    // Every program, within a minute and a half of the last file.
    QHash<QString, double> started;
    for (int i = 0; i < 900 && (started = folder.started()).size() < files; ++i) {
        QThread::msleep(100);
    }
    const double cpu = run.cpuSeconds() - cpuBefore;
    std::vector<double> latencies;
    for (auto it = closed.cbegin(); it != closed.cend(); ++it) {
        if (started.contains(it.key())) {
            latencies.push_back(started.value(it.key()) - it.value());
        }
    }
    std::printf("%s: %d files in %.1f s (%d/s); programs started %zu; close to start: median %.3f s, "
                "p99 %.3f s, max %.3f s; fenlowctl run CPU %.2f s\n",
                watch ? "watch=1 settle=0" : "minute's pass", files, produced, rate, latencies.size(),
                percentile(latencies, 0.5), percentile(latencies, 0.99), percentile(latencies, 1.0), cpu);
    return int(latencies.size()) == files ? 0 : 1;
}

int burst(int rules, int unmatched, int burstFiles)
{
    ProgramFolder folder;
    QList<std::pair<QString, QString>> table;
    for (int i = 0; i < rules; ++i) {
        table.append({u"r%1_*.dat"_s.arg(i, 3, 10, QLatin1Char('0')), folder.notingCommand()});
    }
    if (!folder.make(table, u"watch=1\r\n"_s)) {
        std::fprintf(stderr, "cannot make the program folder\n");
        return 2;
    }
    for (int i = 0; i < unmatched; ++i) {
        writeAndClose(folder.search, u"x%1.none"_s.arg(i, 6, 10, QLatin1Char('0')));
    }
    Run run(folder);
    QThread::msleep(500); // the creation's events are long over
    const double cpuBefore = run.cpuSeconds();
    double lastClose = 0;
    for (int i = 0; i < burstFiles; ++i) {
        lastClose = writeAndClose(folder.search, u"r%1_%2.dat"_s.arg(i % rules, 3, 10, QLatin1Char('0')).arg(i));
    }
    QHash<QString, double> started;
    for (int i = 0; i < 300 && (started = folder.started()).size() < burstFiles; ++i) {
        QThread::msleep(20);
    }
    double lastStart = 0;
    for (const double time : std::as_const(started)) {
        lastStart = std::max(lastStart, time);
    }
    const double cpu = run.cpuSeconds() - cpuBefore;
    // Each pass's moves are written together: the passes the burst made are the moves' times.
    const QStringList moves = run.log().split(u'\n').filter(u" 移動\t"_s);
    QSet<QString> passes;
    for (const QString &line : moves) {
        passes.insert(line.section(u' ', 0, 1));
    }
    std::printf("burst: %d rules, %d names no rule takes, %d files at once: all %lld started %.3f s after the "
                "last close, in %lld pass(es) by the second; fenlowctl run CPU %.3f s\n",
                rules, unmatched, burstFiles, qlonglong(started.size()), lastStart - lastClose,
                qlonglong(passes.size()), cpu);
    return started.size() == burstFiles ? 0 : 1;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    const QString mode = args.value(0, u"watch"_s);
    if (mode == u"burst"_s) {
        return burst(args.value(1, u"100"_s).toInt(), args.value(2, u"10000"_s).toInt(),
                     args.value(3, u"100"_s).toInt());
    }
    return latency(mode != u"minute"_s, args.value(1, u"60"_s).toInt(), args.value(2, u"100"_s).toInt());
}
