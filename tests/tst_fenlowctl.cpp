/*
 * Tests the fenlowctl command line: status, pass, run, rules, set-folders, import-rules, history,
 * retry, help and version, checking exit statuses, text and JSON output, folder contents and the
 * history file. Fixture writes a Fenlow.ini naming its folders with settle=0, then either calls
 * Fenlowctl::run in this process with fakes and captured out and err streams, or starts the built
 * FENLOWCTL executable where real programs, signals or separate processes matter. In these tests 0
 * means success, 1 a failure in the work the command did, and 2 a command that could not run at
 * all.
 */
#include "cli/fenlowctl.h"
#include "engine/history.h"
#include "platform/filenames.h"
#include "platform/processsignals.h"
#include "support/fakes.h"
#include "support/jetfixtures.h"
#include "support/programfolderfixture.h"
#include "support/testfolders.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>

#include <QTextStream>

#include <csignal>
#include <fcntl.h>
#include <functional>
#include <unistd.h>

using namespace Qt::StringLiterals;
using TestFolders::entries;
using TestFolders::readFile;
using TestFolders::writeFile;

namespace {

// status stays -1 where no exit code was obtained: the real executable did not end in time or, in
// helpAndVersion, did not exit normally.
struct Ran {
    int status = -1;
    QString out;
    QString err;
};

// A program folder with Fenlow.ini naming its search and work folder, and fenlowctl pointed at it.
class Fixture : public ProgramFolderFixture {
public:
    // By default "*.txt" runs /bin/true and "*.csv" has a Null program, so a dropped .csv file
    // gives a failure; serch and remove hold the search and work folders, as status shows, and
    // settle=0 lets files move at once.
    explicit Fixture(const Rules &rules = {{text("*.txt"), text("/bin/true")}, {text("*.csv"), kNull}})
        : ProgramFolderFixture(rules)
    {
        writeIni(u"[Center]\r\nserch=%1\r\nremove=%2\r\nsettle=0\r\n"_s.arg(search, work).toUtf8());
    }
    // Replaces the whole file, so keys not written here are gone.
    void writeIni(const QByteArray &content) const { writeFile(dir.filePath(u"Fenlow.ini"_s), content); }
    // The folders, and more keys of [Center].
    void writeIniWith(const QString &keys) const
    {
        // Rewrites the folder and settle keys along with the extra ones, which must end in \r\n
        // like the rest.
        writeIni(u"[Center]\r\nserch=%1\r\nremove=%2\r\nsettle=0\r\n%3"_s.arg(search, work, keys).toUtf8());
    }
    // fenlowctl run in this process on the program folder, with the fakes: the real files, a
    // launcher that records its starts, and a clock the test sets.
    Ran fenlowctl(const QStringList &arguments)
    {
        // In order: a factory giving a FakeProgramFolder for the folder named, the profile, the
        // files, a factory giving each call a new FakeProcessLauncher that records into started,
        // the clock and the signals.
        Fenlowctl::Services services{[](const QString &given) { return std::make_unique<FakeProgramFolder>(given); },
                                     profile,
                                     files,
                                     [this](const QString &) { return std::make_unique<FakeProcessLauncher>(&started); },
                                     clock,
                                     processSignals};
        QString out;
        QString err;
        QTextStream outStream(&out);
        QTextStream errStream(&err);
        // The first argument stands for the program name, and --folder points at the fixture's
        // folder ahead of the test's own arguments.
        const int status = Fenlowctl::run(QStringList{u"fenlowctl"_s, u"--folder"_s, dir.path()} + arguments, services,
                                          outStream, errStream);
        // QTextStream buffers, so out and err are complete only after these flushes.
        outStream.flush();
        errStream.flush();
        return {status, out, err};
    }
    // The real executable to its end, with its keeper: where a program must really run.
    Ran realFenlowctl(const QStringList &arguments)
    {
        // Waits up to 60 s; the process stays owned by m_processes, so the reference is valid
        // after startFenlowctl returns.
        QProcess &process = *startFenlowctl(arguments);
        if (!process.waitForFinished(60000)) {
            return {-1, {}, u"fenlowctl did not end"_s};
        }
        return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
                QString::fromUtf8(process.readAllStandardError())};
    }
    // The real executable, where a signal or the process itself matters.
    QProcess *startFenlowctl(const QStringList &arguments)
    {
        // Kept in m_processes so it outlives this call and is destroyed with the fixture, where
        // QProcess stops one still running.
        auto *process = new QProcess;
        m_processes.emplace_back(process);
        process->start(QStringLiteral(FENLOWCTL), QStringList{u"--folder"_s, dir.path()} + arguments);
        return process;
    }

    IniProfileFile profile;
    FakeFileSystem files; // the real files, but for what root cannot be refused
    FakeClock clock;
    ProcessSignals processSignals;
    QStringList started; // "launch COMMAND" for each start

private:
    std::vector<std::unique_ptr<QProcess>> m_processes;
};

QJsonObject jsonObject(const QString &text)
{
    // Text that is not a JSON object gives an empty object, whose lookups then compare as missing.
    return QJsonDocument::fromJson(text.toUtf8()).object();
}

using Arrange = std::function<void(Fixture &)>;

} // namespace

Q_DECLARE_METATYPE(Arrange)

class tst_Fenlowctl : public QObject {
    Q_OBJECT
private slots:
    void status();
    void statusAsJson();
    void passMovesRecordsAndReports();
    void metricsFileKeepsCountingAcrossRestarts();
    void dryRunChangesNothing();
    void rulesFromAShell();
    void setFolders_data();
    void setFolders();
    void historyFilters();
    void historyFindsANameByItsBytes();
    void runTellsARepeatedFailureOnce();
    void freshHomeGetsThePerUserFolder();
    void runTakesRulesAtTheNextPassAndFoldersOnSighup();
    void couldNotRun_data();
    void couldNotRun();
    void helpAndVersion_data();
    void helpAndVersion();
    void runPassesAtEachMinuteAndStopsOnSigterm();
    void passWaitsForEveryEnd();
    void retryStartsAFailedProgramAgain();
    void failedProgramIsTriedAgainUntilItSucceeds();
    void endOfAOneShotPassIsRecordedLater();
    void runTellsEachEnd();
    void importRules();
};

void tst_Fenlowctl::status()
{
    Fixture f;
    const Ran ran = f.fenlowctl({u"status"_s});
    QCOMPARE(ran.status, 0);
    // Rules are numbered in pass order, *.csv before *.txt, and a Null program prints as <null>.
    QCOMPARE(ran.out,
             u"検索フォルダ\t%1\n作業フォルダ\t%2\n1\t*.csv\t<null>\n2\t*.txt\t/bin/true\n"_s.arg(f.search, f.work));
    QVERIFY(!jsonObject(f.fenlowctl({u"status"_s, u"--json"_s}).out)[u"watch"_s].toBool());

    // With the watch on, it says so.
    f.writeIniWith(u"watch=1\r\n"_s);
    // With watch=1 the watch line is third, after the two folder lines.
    QVERIFY(f.fenlowctl({u"status"_s}).out.split(u'\n')[2].startsWith(u"監視\t監視中"_s));
    QVERIFY(jsonObject(f.fenlowctl({u"status"_s, u"--json"_s}).out)[u"watch"_s].toBool());
}

void tst_Fenlowctl::statusAsJson()
{
    Fixture f;
    const QJsonObject status = jsonObject(f.fenlowctl({u"status"_s, u"--json"_s}).out);
    QCOMPARE(status[u"searchFolder"_s].toString(), f.search);
    QCOMPARE(status[u"workFolder"_s].toString(), f.work);
    // settleSeconds comes from the Ini; 32 and 0 are what status reports when the Ini sets neither
    // key.
    QCOMPARE(status[u"settleSeconds"_s].toInt(), 0);
    QCOMPARE(status[u"maxPrograms"_s].toInt(), 32);
    QCOMPARE(status[u"programTimeoutSeconds"_s].toInt(), 0);
    const QJsonArray rules = status[u"rules"_s].toArray();
    QCOMPARE(rules.size(), 2);
    QCOMPARE(rules[0].toObject()[u"number"_s].toInt(), 1);
    // Rule 1 is *.csv, whose Null program appears as JSON null.
    QVERIFY(rules[0].toObject()[u"command"_s].isNull());
    QCOMPARE(rules[1].toObject()[u"pattern"_s].toString(), u"*.txt"_s);
}

void tst_Fenlowctl::metricsFileKeepsCountingAcrossRestarts()
{
    Fixture f;
    // Off by default: no file anywhere.
    f.drop({u"a.txt"_s});
    // This pass moves a.txt while no metrics key is set.
    QCOMPARE(f.fenlowctl({u"pass"_s}).status, 0);
    const QString metrics = f.dir.filePath(u"fenlow.prom"_s);
    QVERIFY(!QFileInfo::exists(metrics));

    f.writeIniWith(u"metrics=%1\r\n"_s.arg(metrics));
    f.drop({u"b.txt"_s, u"c.txt"_s});
    QCOMPARE(f.fenlowctl({u"pass"_s}).status, 0);
    f.drop({u"d.txt"_s});
    QCOMPARE(f.fenlowctl({u"pass"_s}).status, 0); // another process, as after a restart
    const QString text = QString::fromUtf8(TestFolders::readFile(metrics));
    // Each total is 4: a.txt from the pass before the key, plus b.txt and c.txt, plus d.txt, so
    // counting does not begin when the file is first written.
    for (const QString &line :
         {u"fenlow_files_moved_total{pattern=\"*.txt\"} 4"_s, u"fenlow_programs_started_total{pattern=\"*.txt\"} 4"_s,
          u"fenlow_programs_failed_total{pattern=\"*.txt\"} 0"_s,
          u"fenlow_last_pass_timestamp_seconds %1"_s.arg(f.clock.now().toSecsSinceEpoch())}) {
        // Each expected line must appear whole among the file's lines; on failure the whole file
        // is printed.
        QVERIFY2(text.split(u'\n').contains(line), qPrintable(line + u"\n\n"_s + text));
    }
    // status --json has the same figures.
    const QJsonObject figures = jsonObject(f.fenlowctl({u"status"_s, u"--json"_s}).out)[u"figures"_s].toObject();
    const QJsonObject rule = figures[u"rules"_s].toArray().first().toObject();
    QCOMPARE(rule[u"pattern"_s].toString(), u"*.txt"_s);
    QCOMPARE(rule[u"filesMoved"_s].toInteger(), 4);
    QCOMPARE(rule[u"programsStarted"_s].toInteger(), 4);
    // lastPass is the fake clock's seconds, as in the file.
    QCOMPARE(figures[u"lastPass"_s].toInteger(), f.clock.now().toSecsSinceEpoch());
    QCOMPARE(figures[u"problems"_s].toInt(), 0);
}

void tst_Fenlowctl::passMovesRecordsAndReports()
{
    Fixture f;
    f.drop({u"a.txt"_s, u"b.csv"_s});
    const Ran ran = f.fenlowctl({u"pass"_s, u"--json"_s});
    QCOMPARE(ran.status, 1); // the rule "*.csv" has no program: done, with a failure
    QVERIFY2(ran.err.contains(u"*.csv"_s), qPrintable(ran.err));
    const QJsonObject report = jsonObject(ran.out);
    QCOMPARE(report[u"moved"_s].toInt(), 1);
    QCOMPARE(report[u"started"_s].toInt(), 1);
    QCOMPARE(report[u"failures"_s].toArray().size(), 1);
    const QJsonObject file = report[u"files"_s].toArray()[0].toObject();
    QCOMPARE(file[u"file"_s].toString(), u"a.txt"_s);
    QCOMPARE(file[u"outcome"_s].toString(), u"moved"_s);
    // The JSON names each file's outcome with the id the launcher returned.
    QVERIFY(file[u"processId"_s].toInteger() > 0);
    QCOMPARE(entries(f.work), QStringList{u"a.txt"_s});
    QCOMPARE(entries(f.search), QStringList{u"b.csv"_s});

    // The history holds the move, the start and the failure; a pass with nothing wrong exits 0.
    const Ran history = f.fenlowctl({u"history"_s});
    QCOMPARE(history.status, 0);
    // Three entries: a.txt's move and start and the failure of *.csv, one line each.
    QCOMPARE(history.out.count(u'\n'), 3);
    // In the window's words, each entry with its number first.
    QVERIFY(history.out.contains(u"\t移動\ta.txt\t*.txt"_s));
    QVERIFY(history.out.contains(u"\t起動\ta.txt\t*.txt\t/bin/true\t"_s));
    QVERIFY(history.out.contains(u"\t失敗\t\t*.csv\t"_s));
    const QStringList numbers = [&history] {
        QStringList first;
        for (const QString &line : history.out.split(u'\n', Qt::SkipEmptyParts)) {
            first.append(line.section(u'\t', 0, 0));
        }
        return first;
    }();
    // Numbers run 3, 2, 1: newest first.
    QCOMPARE(numbers, (QStringList{u"3"_s, u"2"_s, u"1"_s}));
    // --failed: the failures alone.
    const Ran failed = f.fenlowctl({u"history"_s, u"--failed"_s});
    QCOMPARE(failed.out.count(u'\n'), 1);
    QVERIFY(failed.out.contains(u"\t失敗\t\t*.csv\t"_s));
    // Deleting rule 1, *.csv, leaves b.csv with no rule, so the next pass moves nothing and finds
    // nothing wrong.
    QCOMPARE(f.fenlowctl({u"rules"_s, u"delete"_s, u"1"_s}).status, 0);
    const Ran clean = f.fenlowctl({u"pass"_s});
    QCOMPARE(clean.status, 0);
    QCOMPARE(clean.out, u"移動 0 件・起動 0 回\n"_s);
}

void tst_Fenlowctl::dryRunChangesNothing()
{
    Fixture f;
    f.drop({u"a.txt"_s, u"b.txt"_s});
    const Ran ran = f.fenlowctl({u"pass"_s, u"--dry-run"_s});
    QCOMPARE(ran.status, 0);
    QStringList lines = ran.out.split(u'\n', Qt::SkipEmptyParts);
    // The summary is the last line; planned moves are sorted because their order follows the
    // folder's listing.
    const QString summary = lines.takeLast();
    lines.sort();
    QCOMPARE(lines, (QStringList{u"移動予定\ta.txt\t*.txt\t/bin/true"_s, u"移動予定\tb.txt\t*.txt\t/bin/true"_s}));
    QCOMPARE(summary, u"移動 0 件・起動 0 回"_s);
    QCOMPARE(entries(f.search), (QStringList{u"a.txt"_s, u"b.txt"_s}));
    QVERIFY(entries(f.work).isEmpty());
    // A dry run does not even create the history file.
    QVERIFY(!QFile::exists(f.dir.filePath(History::FileName)));
}

void tst_Fenlowctl::rulesFromAShell()
{
    Fixture f;
    QCOMPARE(f.fenlowctl({u"rules"_s, u"add"_s, u"*.log"_s, u"/opt/tools/import --quiet"_s}).status, 0);
    // The new rule is numbered 2, between *.csv and *.txt: numbers follow pass order, not the
    // order of adding.
    QCOMPARE(f.fenlowctl({u"rules"_s, u"list"_s}).out,
             u"1\t*.csv\t<null>\n2\t*.log\t/opt/tools/import --quiet\n3\t*.txt\t/bin/true\n"_s);
    QCOMPARE(f.fenlowctl({u"rules"_s, u"delete"_s, u"3"_s}).status, 0);
    QCOMPARE(f.storedPatterns(), (QStringList{u"*.csv"_s, u"*.log"_s}));
    // Two rules remain, so rule 3 is out of range: status 2 and the table unchanged.
    const Ran outOfRange = f.fenlowctl({u"rules"_s, u"delete"_s, u"3"_s});
    QCOMPARE(outOfRange.status, 2);
    QVERIFY(!outOfRange.err.isEmpty());
    QCOMPARE(f.storedPatterns(), (QStringList{u"*.csv"_s, u"*.log"_s}));

    // A command line that can never start is refused, in the operator's words.
    for (const auto &[commandLine, reason] :
         {std::pair{u""_s, u"コマンドラインが空です"_s},
          {u"sh -c 'echo ok"_s, u"コマンドラインの引用符 ' が閉じていません ('echo ok…)"_s}}) {
        // Each refusal exits 2 with exactly its reason line on err and stores nothing; the
        // unclosed-quote reason quotes the start of the unfinished text.
        const Ran refused = f.fenlowctl({u"rules"_s, u"add"_s, u"*.dat"_s, commandLine});
        QCOMPARE(refused.status, 2);
        QCOMPARE(refused.err, reason + u'\n');
    }
    QCOMPARE(f.storedPatterns(), (QStringList{u"*.csv"_s, u"*.log"_s}));

    // A program not found yet is added, and told.
    const Ran missing = f.realFenlowctl({u"rules"_s, u"add"_s, u"*.dat"_s, u"/opt/nowhere/import a"_s});
    QCOMPARE(missing.status, 0);
    QVERIFY2(missing.err.contains(u"警告: プログラム /opt/nowhere/import が見つかりません"_s), qPrintable(missing.err));
    QCOMPARE(f.storedPatterns(), (QStringList{u"*.csv"_s, u"*.dat"_s, u"*.log"_s}));
}

void tst_Fenlowctl::setFolders_data()
{
    // $search and $work stand for the fixture's own folders, which exist.
    QTest::addColumn<QString>("search");
    QTest::addColumn<QString>("work");
    QTest::addColumn<int>("status");
    QTest::addColumn<QStringList>("warnings");
    QTest::newRow("registered") << u"$search"_s << u"$work"_s << 0 << QStringList{};
    QTest::newRow("registered with warnings: neither folder is there")
        << u"/data/受信"_s << u"/data/work"_s << 0
        << QStringList{u"警告: 検索フォルダ /data/受信 を読めません: フォルダがありません"_s,
                       u"警告: 作業フォルダ /data/work を使えません: フォルダがありません"_s};
    QTest::newRow("registered with warnings: a work folder that cannot be written")
        << u"$search"_s << u"$unwritable"_s << 0
        << QStringList{u"警告: 作業フォルダ $unwritable に書き込めません: アクセスが許可されていません"_s};
    QTest::newRow("registered with warnings: one folder for both")
        << u"$search"_s << u"$search"_s << 0 << QStringList{u"警告: 検索フォルダと作業フォルダが同じフォルダです"_s};
    // A folder text the Ini's code page cannot hold is refused with status 1.
    QTest::newRow("refused: the code page cannot hold it") << u"/data/¥in"_s << u"/data/work"_s << 1 << QStringList{};
}

void tst_Fenlowctl::setFolders()
{
    QFETCH(QString, search);
    QFETCH(QString, work);
    QFETCH(int, status);
    QFETCH(QStringList, warnings);
    Fixture f;
    const QString unwritable = f.dir.filePath(u"読めるだけ"_s);
    QVERIFY(QDir().mkpath(unwritable));
    // The folder exists; writes to it are refused only by the FakeFileSystem.
    f.files.unwritableFolders.append(unwritable);
    const auto fill = [&](QString text) {
        return text.replace(u"$search"_s, f.search).replace(u"$work"_s, f.work).replace(u"$unwritable"_s, unwritable);
    };
    search = fill(search);
    work = fill(work);
    // Kept so the refusal row can check that the Ini is byte for byte unchanged.
    const QByteArray before = readFile(f.dir.filePath(u"Fenlow.ini"_s));
    const Ran ran = f.fenlowctl({u"set-folders"_s, search, work});
    QCOMPARE(ran.status, status);
    const QJsonObject after = jsonObject(f.fenlowctl({u"status"_s, u"--json"_s}).out);
    if (status == 0) {
        // A warning, never a refusal: what was typed is registered.
        QCOMPARE(after[u"searchFolder"_s].toString(), search);
        QCOMPARE(after[u"workFolder"_s].toString(), work);
        QCOMPARE(after[u"settleSeconds"_s].toInt(), 0); // left as it was
        QStringList expected;
        for (const QString &warning : warnings) {
            expected.append(fill(warning));
        }
        // Warnings must match in order, one per err line, with placeholders filled.
        QCOMPARE(ran.err.split(u'\n', Qt::SkipEmptyParts), expected);
    } else {
        QVERIFY(ran.err.contains(search));
        QCOMPARE(readFile(f.dir.filePath(u"Fenlow.ini"_s)), before); // neither key written
    }
}

void tst_Fenlowctl::historyFilters()
{
    Fixture f;
    f.drop({u"order1.txt"_s, u"invoice.txt"_s});
    QCOMPARE(f.fenlowctl({u"pass"_s}).status, 0);
    // --file ORDER finds order1.txt regardless of case, and not invoice.txt.
    const Ran orders = f.fenlowctl({u"history"_s, u"--file"_s, u"ORDER"_s, u"--json"_s});
    QCOMPARE(orders.status, 0);
    const QJsonArray list = QJsonDocument::fromJson(orders.out.toUtf8()).array();
    QCOMPARE(list.size(), 2);
    QCOMPARE(list[0].toObject()[u"kind"_s].toString(), u"started"_s); // newest first
    QCOMPARE(list[1].toObject()[u"kind"_s].toString(), u"moved"_s); // the JSON keeps its English kinds
    // Ids grow with each entry, so the newer start has the larger id.
    QVERIFY(list[0].toObject()[u"id"_s].toInteger() > list[1].toObject()[u"id"_s].toInteger());
    QCOMPARE(list[1].toObject()[u"file"_s].toString(), u"order1.txt"_s);
    // A --since later than every entry gives no text, or an empty JSON array; a value that is no
    // date-time exits 2.
    QCOMPARE(f.fenlowctl({u"history"_s, u"--since"_s, u"2999-01-01T00:00"_s}).out, QString());
    QCOMPARE(f.fenlowctl({u"history"_s, u"--since"_s, u"2999-01-01T00:00"_s, u"--json"_s}).out, u"[]\n"_s);
    QCOMPARE(f.fenlowctl({u"history"_s, u"--since"_s, u"yesterday"_s}).status, 2);

    // The newest N.
    const Ran newest = f.fenlowctl({u"history"_s, u"--limit"_s, u"1"_s});
    QCOMPARE(newest.status, 0);
    QCOMPARE(newest.out.count(u'\n'), 1);
    // The newest single entry is the start, recorded after the move.
    QVERIFY(newest.out.contains(u"\t起動\t"_s));
    // Negative and non-numeric limits exit 2.
    QCOMPARE(f.fenlowctl({u"history"_s, u"--limit"_s, u"-3"_s}).status, 2);
    QCOMPARE(f.fenlowctl({u"history"_s, u"--limit"_s, u"many"_s}).status, 2);
}

void tst_Fenlowctl::historyFindsANameByItsBytes()
{
    // "データ.csv" in code page 932, as a Windows share gives it; the operator types its bytes.
    Fixture f({{text("*"), text("/bin/true")}});
    const QByteArray name("\x83\x66\x81\x5B\x83\x5E.csv");
    // Created with ::open() on the raw bytes so the name on disk is exactly those bytes.
    const int fd = ::open((QFile::encodeName(f.search) + '/' + name).constData(), O_WRONLY | O_CREAT, 0644);
    QVERIFY(fd >= 0);
    ::close(fd);
    f.drop({u"other.csv"_s});
    QCOMPARE(f.fenlowctl({u"pass"_s}).status, 0);

    // The search text is FileNames::decode of the name's first bytes, so the filter must compare
    // in the same decoding.
    const Ran ran = f.fenlowctl({u"history"_s, u"--file"_s, FileNames::decode("\x83\x66\x81\x5B"), u"--json"_s});
    QCOMPARE(ran.status, 0);
    const QJsonArray list = QJsonDocument::fromJson(ran.out.toUtf8()).array();
    QCOMPARE(list.size(), 2); // its move and its start, not the other file's
    // JSON shows bytes that are not text as \x escapes and the rest as characters.
    QCOMPARE(list[0].toObject()[u"file"_s].toString(), u"\\x83f\\x81[\\x83^.csv"_s);
    ::unlink((QFile::encodeName(f.work) + '/' + name).constData()); // QTemporaryDir cannot name it
}

void tst_Fenlowctl::couldNotRun_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<Arrange>("arrange");
    QTest::addColumn<QString>("named"); // what the message names
    const Arrange nothing = [](Fixture &) {};
    QTest::newRow("no command") << QStringList{} << nothing << "fenlowctl --help";
    QTest::newRow("unknown command") << QStringList{u"fly"_s} << nothing << "fly";
    QTest::newRow("unknown option") << QStringList{u"status"_s, u"--fast"_s} << nothing << "fast";
    QTest::newRow("missing rule database")
        << QStringList{u"pass"_s} << Arrange([](Fixture &f) { QFile::remove(f.database); }) << "AttFile.mdb";
    QTest::newRow("unreadable Fenlow.ini") << QStringList{u"status"_s} << Arrange([](Fixture &f) {
        QFile::remove(f.dir.filePath(u"Fenlow.ini"_s));
        // A folder in place of Fenlow.ini makes it unreadable without changing permissions.
        QDir().mkdir(f.dir.filePath(u"Fenlow.ini"_s));
    }) << "Fenlow.ini";
    QTest::newRow("rules: no action") << QStringList{u"rules"_s} << nothing << "rules";
    QTest::newRow("rules in the legacy Jet format") << QStringList{u"status"_s} << Arrange([](Fixture &f) {
        QFile::remove(f.database);
        // The JetFixtures file in place of the database: the message points to fenlowctl
        // import-rules.
        QVERIFY(QFile::copy(JetFixtures::path(u"attfile-v2000.mdb"_s), f.database));
    }) << "fenlowctl import-rules";
}

void tst_Fenlowctl::couldNotRun()
{
    QFETCH(QStringList, arguments);
    QFETCH(Arrange, arrange);
    QFETCH(QString, named);
    Fixture f;
    arrange(f);
    const Ran ran = f.fenlowctl(arguments);
    // Every row exits 2, and err must name what went wrong.
    QCOMPARE(ran.status, 2);
    QVERIFY2(ran.err.contains(named), qPrintable(ran.err));
}

void tst_Fenlowctl::helpAndVersion_data()
{
    QTest::addColumn<QString>("language"); // LANG
    QTest::addColumn<QStringList>("headings");
    QTest::addColumn<QString>("statusLine");
    QTest::newRow("English") << u"C"_s
                             << QStringList{u"Processing:"_s, u"Rules and folders:"_s, u"History:"_s, u"Options:"_s,
                                            u"Exit status:"_s}
                             << u"the two folders and the rules in pass order"_s;
    QTest::newRow("Japanese") << u"ja_JP.UTF-8"_s
                              << QStringList{u"処理:"_s, u"規則とフォルダ:"_s, u"履歴:"_s, u"オプション:"_s,
                                             u"終了コード:"_s}
                              << u"二つのフォルダと規則 (処理の順)"_s;
}

void tst_Fenlowctl::helpAndVersion()
{
    QFETCH(QString, language);
    QFETCH(QStringList, headings);
    QFETCH(QString, statusLine);
    // As a shell runs them: no display, the operator's locale.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // No display variables, so both programs must answer without a GUI platform; LC_ALL,
    // LC_MESSAGES and LANGUAGE go because they take precedence over LANG in choosing the language.
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "LC_ALL", "LC_MESSAGES", "LANGUAGE"}) {
        environment.remove(QLatin1String(name));
    }
    environment.insert(u"LANG"_s, language);
    const auto run = [&](const char *program, const QStringList &arguments) {
        QProcess process;
        process.setProcessEnvironment(environment);
        process.start(QLatin1String(program), arguments);
        // Waits up to 30 s; an abnormal end such as a crash gives status -1.
        process.waitForFinished(30000);
        return Ran{process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
                   QString::fromUtf8(process.readAllStandardOutput()),
                   QString::fromUtf8(process.readAllStandardError())};
    };
    const Ran help = run(FENLOWCTL, {u"--help"_s});
    QCOMPARE(help.status, 0);
    const QStringList lines = help.out.split(u'\n');
    for (const QString &heading : headings) {
        QVERIFY2(lines.contains(heading), qPrintable(heading));
    }
    // Each command with its description on one line; every exit status.
    for (const QString &syntax :
         {u"status"_s, u"pass [--dry-run] [--wait]"_s, u"run"_s, u"rules list"_s, u"rules add PATTERN COMMAND"_s,
          u"rules delete N"_s, u"set-folders SEARCH WORK"_s, u"import-rules FILE"_s, u"history"_s,
          u"retry ID... | --failed"_s, u"0"_s, u"1"_s, u"2"_s}) {
        // A command's line starts with two spaces, its syntax and two more spaces, then non-empty
        // text: for "status", mid(6 + 4) must leave the description.
        const auto line = std::find_if(lines.begin(), lines.end(), [&](const QString &line) {
            return line.startsWith(u"  "_s + syntax + u"  "_s) && !line.mid(syntax.size() + 4).trimmed().isEmpty();
        });
        QVERIFY2(line != lines.end(), qPrintable(syntax));
    }
    QVERIFY(help.out.contains(u"  status  "_s) && help.out.contains(statusLine));

    const Ran version = run(FENLOWCTL, {u"--version"_s});
    QCOMPARE(version.status, 0);
    QVERIFY(version.out.startsWith(u"fenlowctl "_s));

    // The window's program too answers without a display.
    const Ran windowHelp = run(FENLOW, {u"--help"_s});
    QCOMPARE(windowHelp.status, 0);
    QVERIFY2(windowHelp.out.contains(u"--folder"_s), qPrintable(windowHelp.err));
    const Ran windowVersion = run(FENLOW, {u"--version"_s});
    QCOMPARE(windowVersion.status, 0);
    QVERIFY(windowVersion.out.startsWith(u"fenlow "_s));
}

void tst_Fenlowctl::runPassesAtEachMinuteAndStopsOnSigterm()
{
    // A minute of one second; many files so that the pass is still going when SIGTERM comes.
    Fixture f({{text("*"), text("/bin/true")}});
    f.writeIniWith(u"maxprograms=0\r\n"_s); // every start at once, as they are counted below
    constexpr int kFiles = 3000;
    QStringList names;
    for (int i = 0; i < kFiles; ++i) {
        // Zero-padded to five digits, f00000 to f02999.
        names.append(u"f%1.dat"_s.arg(i, 5, 10, QLatin1Char('0')));
    }
    f.drop(names);
    QProcess &run = *f.startFenlowctl({u"run"_s, u"--minute-seconds"_s, u"1"_s});
    QVERIFY(run.waitForStarted());
    // SIGTERM is sent only once files have begun arriving, so the pass is under way.
    QTRY_VERIFY_WITH_TIMEOUT(!entries(f.work).isEmpty(), 20000);
    QElapsedTimer stopping;
    stopping.start();
    ::kill(pid_t(run.processId()), SIGTERM);
    QVERIFY(run.waitForFinished(60000));
    // It ends within two seconds, cleanly: the pass stops before its next file.
    QVERIFY2(stopping.elapsed() < 2500, qPrintable(QString::number(stopping.elapsed())));
    QCOMPARE(run.exitStatus(), QProcess::NormalExit);
    QCOMPARE(run.exitCode(), 0);
    // Every file is in one of the folders; each one moved has its one start on standard error.
    const qsizetype moved = entries(f.work).size();
    // Moved plus left equals 3000: no file lost or doubled by the stop.
    QCOMPARE(moved + entries(f.search).size(), kFiles);
    const QString log = QString::fromUtf8(run.readAllStandardError());
    // Each moved file has exactly one move line and one start line in the log.
    QCOMPARE(log.count(u" 起動\t"_s), moved);
    QCOMPARE(log.count(u" 移動\t"_s), moved);
    QVERIFY(log.contains(u"処理を終了しました"_s));
}

void tst_Fenlowctl::retryStartsAFailedProgramAgain()
{
    // A program that fails the first time (the printer is offline) and then succeeds.
    Fixture f({{text("*.dat"),
                text("sh -c 'test -e \"$FENLOW_FILE.tried\" || { touch \"$FENLOW_FILE.tried\"; "
                     "echo printer offline; exit 3; }'")}});
    // The program leaves a .tried marker beside its file and exits 3 the first time; a run that
    // finds the marker exits 0.
    const QString aside = f.dir.filePath(u"failed"_s);
    QVERIFY(QDir().mkdir(aside));
    f.writeIniWith(u"failed=%1\r\n"_s.arg(aside));
    f.drop({u"a.dat"_s});
    // The failure makes pass --wait exit 1 and puts the file in the failed folder.
    QCOMPARE(f.realFenlowctl({u"pass"_s, u"--wait"_s}).status, 1);
    QCOMPARE(entries(aside), QStringList{u"a.dat"_s}); // set aside after its last failure
    const QJsonArray failed
        = QJsonDocument::fromJson(f.realFenlowctl({u"history"_s, u"--failed"_s, u"--json"_s}).out.toUtf8()).array();
    QCOMPARE(failed.size(), 1);
    const qint64 id = failed[0].toObject()[u"id"_s].toInteger();

    // retry puts the file back into the work folder and starts the program again; its line names
    // the file, the rule and the failure id.
    const Ran retried = f.realFenlowctl({u"retry"_s, QString::number(id)});
    QCOMPARE(retried.status, 0);
    QVERIFY2(retried.out.startsWith(u"再実行\ta.dat\t*.dat\t"_s), qPrintable(retried.out));
    QVERIFY(retried.out.contains(u"(#%1)"_s.arg(id)));
    // Its end is recorded by the next Fenlow process that looks, as every start's is.
    QTRY_VERIFY_WITH_TIMEOUT(f.realFenlowctl({u"pass"_s}).status == 0
                                 && f.realFenlowctl({u"history"_s, u"--limit"_s, u"1"_s}).out.contains(u"\t終了 0 ("_s),
                             20000);
    const QString history = f.realFenlowctl({u"history"_s}).out;
    QVERIFY(history.contains(u"再実行 (#%1)"_s.arg(id)));
    QCOMPARE(history.count(u"\t移動\t"_s), 1); // taken back from the failed folder, not moved in again
    QVERIFY(entries(aside).isEmpty());
    // Nothing failed is left untried; a file gone from the work folder, a wrong number, nothing to
    // name at all.
    QCOMPARE(f.realFenlowctl({u"retry"_s, u"--failed"_s}).out, QString());
    // With a.dat gone from the work folder, a retry of the same id exits 1 and names the work
    // folder; a non-number or no id exits 2.
    QVERIFY(QFile::remove(f.work + u"/a.dat"_s));
    const Ran gone = f.realFenlowctl({u"retry"_s, QString::number(id)});
    QCOMPARE(gone.status, 1);
    QVERIFY2(gone.err.contains(u"作業フォルダ"_s), qPrintable(gone.err));
    QCOMPARE(f.realFenlowctl({u"retry"_s, u"twelve"_s}).status, 2);
    QCOMPARE(f.realFenlowctl({u"retry"_s}).status, 2);
}

void tst_Fenlowctl::failedProgramIsTriedAgainUntilItSucceeds()
{
    // A program that fails twice, then succeeds; two tries again, the first after a second.
    Fixture f({{text("*.dat"),
                text("sh -c 'n=$(cat \"$FENLOW_FILE.n\" 2>/dev/null || echo 0); echo $((n + 1)) > \"$FENLOW_FILE.n\"; "
                     "test $n -ge 2 || { echo offline; exit 3; }'")}});
    // The program reads its counter, 0 when missing, writes n + 1 and fails while n < 2: it fails
    // at n = 0 and n = 1 and succeeds at n = 2, so retries=2 is just enough.
    f.writeIniWith(u"retries=2\r\nretrydelay=1\r\n"_s);
    f.drop({u"a.dat"_s});
    const Ran pass = f.realFenlowctl({u"pass"_s, u"--wait"_s});
    QCOMPARE(pass.status, 0); // it succeeded in the end: no failure to tell
    QVERIFY2(pass.err.isEmpty(), qPrintable(pass.err));
    const QString history = f.realFenlowctl({u"history"_s}).out;
    // Three starts: the first and the two tries, marked 1/2 and 2/2 in the history.
    QCOMPARE(history.count(u"\t起動\t"_s), 3);
    QVERIFY2(history.contains(u"再試行 1/2"_s) && history.contains(u"再試行 2/2"_s), qPrintable(history));
    QCOMPARE(f.realFenlowctl({u"history"_s, u"--limit"_s, u"1"_s}).out.count(u"\t終了 0 ("_s), 1);
}

void tst_Fenlowctl::passWaitsForEveryEnd()
{
    Fixture f({{text("*.dat"), text("sh -c 'echo \"cannot read $FENLOW_NAME\" >&2; exit 3'")},
               {text("*.txt"), text("sh -c 'echo done'")}});
    f.writeIniWith(u"maxprograms=1\r\n"_s); // the second start waits in the queue
    f.drop({u"a.dat"_s, u"b.txt"_s});
    QProcess &pass = *f.startFenlowctl({u"pass"_s, u"--wait"_s, u"--json"_s});
    QVERIFY(pass.waitForFinished(30000));
    QCOMPARE(pass.exitCode(), 1); // a program failed
    const QJsonObject report = jsonObject(QString::fromUtf8(pass.readAllStandardOutput()));
    const QJsonArray ends = report[u"ends"_s].toArray();
    // Both ends are reported though the second start had to wait; they are keyed by file because
    // their order is not checked.
    QCOMPARE(ends.size(), 2);
    QHash<QString, QJsonObject> byFile;
    for (const QJsonValue &end : ends) {
        byFile.insert(end.toObject()[u"file"_s].toString(), end.toObject());
    }
    QCOMPARE(byFile[u"a.dat"_s][u"exitCode"_s].toInt(), 3);
    QCOMPARE(byFile[u"a.dat"_s][u"failed"_s].toBool(), true);
    // The captured output includes what the program wrote to stderr; a normal exit leaves signal
    // null.
    QCOMPARE(byFile[u"a.dat"_s][u"output"_s].toString(), u"cannot read a.dat\n"_s);
    QVERIFY(byFile[u"a.dat"_s][u"signal"_s].isNull());
    QCOMPARE(byFile[u"b.txt"_s][u"exitCode"_s].toInt(), 0);
    QCOMPARE(byFile[u"b.txt"_s][u"output"_s].toString(), u"done\n"_s);

    // The history has each end with its code, time and output, under these names.
    const Ran history = f.fenlowctl({u"history"_s, u"--file"_s, u"a.dat"_s, u"--json"_s});
    // The newest entry for a.dat is its end.
    const QJsonObject ended = QJsonDocument::fromJson(history.out.toUtf8()).array()[0].toObject();
    QCOMPARE(ended[u"kind"_s].toString(), u"ended"_s);
    QCOMPARE(ended[u"exitCode"_s].toInt(), 3);
    QVERIFY(ended.contains(u"signal"_s) && ended[u"signal"_s].isNull());
    QVERIFY(ended[u"seconds"_s].toDouble() >= 0);
    QCOMPARE(ended[u"output"_s].toString(), u"cannot read a.dat\n"_s);
    const QString text = f.fenlowctl({u"history"_s, u"--file"_s, u"a.dat"_s}).out;
    QVERIFY2(text.contains(u"\t終了\ta.dat\t*.dat\t失敗 3 ("_s) && text.contains(u"cannot read a.dat"_s),
             qPrintable(text));
    QVERIFY(f.fenlowctl({u"history"_s, u"--file"_s, u"b.txt"_s}).out.contains(u"\t終了 0 ("_s));
}

void tst_Fenlowctl::endOfAOneShotPassIsRecordedLater()
{
    // A one-shot pass ends long before its program does, and nothing that reads its output
    // waits for the program; the end is recorded all the same, by the next Fenlow process.
    Fixture f({{text("*.txt"), text("sleep 600")}});
    f.drop({u"a.txt"_s});
    QProcess piped;
    // sh -c sets $0 to FENLOWCTL and $1 to the folder; through the pipe, cat holds the pass's
    // standard output until it sees end of file.
    piped.start(u"sh"_s, {u"-c"_s, u"\"$0\" --folder \"$1\" pass | cat"_s, QStringLiteral(FENLOWCTL), f.dir.path()});
    QVERIFY(piped.waitForFinished(20000));
    QVERIFY(QString::fromUtf8(piped.readAllStandardOutput()).contains(u"移動 1 件・起動 1 回"_s));
    const auto history = [&f] {
        History history(f.dir.filePath(History::FileName));
        // Opens the history file afresh on each call; an empty list if it cannot be opened.
        return history.open() ? history.entries({}, {}).value() : QList<HistoryEntry>{};
    };
    const QList<HistoryEntry> started = history();
    // The newest entry is the start of sleep 600, whose process is then sent SIGTERM.
    QCOMPARE(started.first().kind, Outcome::Started);
    ::kill(pid_t(started.first().processId), SIGTERM);
    // Each try runs another one-shot pass through the executable, then looks for an end caused by
    // SIGTERM and counted as failed.
    const auto endRecorded = [&] {
        QProcess later;
        later.start(QStringLiteral(FENLOWCTL), {u"--folder"_s, f.dir.path(), u"pass"_s});
        later.waitForFinished(20000);
        const QList<HistoryEntry> entries = history();
        return std::any_of(entries.begin(), entries.end(), [](const HistoryEntry &entry) {
            return entry.kind == Outcome::Ended && entry.end.signal == SIGTERM && entry.end.failed();
        });
    };
    QTRY_VERIFY_WITH_TIMEOUT(endRecorded(), 20000);
}

void tst_Fenlowctl::runTellsEachEnd()
{
    Fixture f({{text("*.txt"), text("sh -c 'echo \"no printer\" >&2; exit 2'")}});
    f.drop({u"a.txt"_s});
    QProcess &run = *f.startFenlowctl({u"run"_s, u"--minute-seconds"_s, u"1"_s});
    QVERIFY(run.waitForStarted());
    QString log;
    // The read is repeated, appending to log, until the failure with code 2 appears, for up to 20
    // s; the rest of standard error is read after the stop.
    QTRY_VERIFY_WITH_TIMEOUT((log += QString::fromUtf8(run.readAllStandardError())).contains(u"失敗 2 ("_s), 20000);
    ::kill(pid_t(run.processId()), SIGTERM);
    QVERIFY(run.waitForFinished(60000));
    log += QString::fromUtf8(run.readAllStandardError());
    QVERIFY2(log.contains(u"失敗 2 ("_s) && log.contains(u"\ta.txt\t*.txt\t"_s) && log.contains(u"no printer"_s),
             qPrintable(log));
}

void tst_Fenlowctl::runTellsARepeatedFailureOnce()
{
    // A minute of one second; a rule whose program is missing keeps its file every minute.
    Fixture f({{text("*.ok"), text("/bin/true")},
               {text("*.txt"), text("/no/such/program-a")},
               {text("*.csv"), text("/no/such/program-b")}});
    // Only a.txt is dropped, so at first only *.txt, with program-a, has a problem.
    f.drop({u"a.txt"_s});
    QProcess &run = *f.startFenlowctl({u"run"_s, u"--minute-seconds"_s, u"1"_s});
    QVERIFY(run.waitForStarted());
    const auto failuresRecorded = [&f] {
        History history(f.dir.filePath(History::FileName));
        if (!history.open()) {
            return 0;
        }
        int failed = 0;
        const QList<HistoryEntry> entries = history.entries({}, {}).value();
        for (const HistoryEntry &entry : entries) {
            failed += entry.kind == Outcome::Failed ? 1 : 0;
        }
        return failed;
    };
    // A pass has run once a file that can move has moved.
    int passes = 0;
    // Each call drops a new .ok file and waits until it reaches the work folder, which proves
    // another pass ran.
    const auto passMore = [&](int count) {
        for (int i = 0; i < count; ++i) {
            const QString name = u"pass%1.ok"_s.arg(++passes);
            f.drop({name});
            QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(f.work + u'/' + name), 20000);
        }
    };
    QTRY_VERIFY_WITH_TIMEOUT(failuresRecorded() >= 1, 20000);
    passMore(3);
    // The history has the lasting problem once, not once a minute.
    QCOMPARE(failuresRecorded(), 1);
    // Another problem: the report is told again, with both.
    f.drop({u"b.csv"_s});
    QTRY_VERIFY_WITH_TIMEOUT(failuresRecorded() >= 2, 20000);
    passMore(2);
    QCOMPARE(failuresRecorded(), 2);
    ::kill(pid_t(run.processId()), SIGTERM);
    QVERIFY(run.waitForFinished(60000));
    const QString log = QString::fromUtf8(run.readAllStandardError());
    // program-a appears twice, when its problem first appears and again when b.csv adds
    // program-b's; program-b appears once.
    QCOMPARE(log.count(u"program-a"_s), 2);
    QCOMPARE(log.count(u"program-b"_s), 1);
}

void tst_Fenlowctl::freshHomeGetsThePerUserFolder()
{
    // As the installed program and its user unit meet a new account: nothing but a home.
    QTemporaryDir home;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // HOME points at an empty temporary folder and XDG_DATA_HOME is removed, so the per-user data
    // folder falls back to ~/.local/share under the XDG rules.
    environment.insert(u"HOME"_s, home.path());
    environment.remove(u"XDG_DATA_HOME"_s);
    const QString folder = home.filePath(u".local/share/Fenlow"_s);
    QProcess status;
    status.setProcessEnvironment(environment);
    status.start(QStringLiteral(FENLOWCTL), {u"status"_s});
    QVERIFY(status.waitForFinished(60000));
    QVERIFY2(status.exitCode() == 0, status.readAllStandardError().constData());
    // status on a fresh home creates the program folder with its rule database.
    QVERIFY(QFileInfo::exists(folder + u"/AttFile.mdb"_s));

    // The unit's command line starts and stops.
    QProcess run;
    run.setProcessEnvironment(environment);
    run.start(QStringLiteral(FENLOWCTL), {u"run"_s});
    QVERIFY(run.waitForStarted());
    QByteArray told;
    // Waits for the starting line on standard error before sending SIGTERM.
    QTRY_VERIFY_WITH_TIMEOUT((told += run.readAllStandardError()).contains("処理を開始しました"), 20000);
    ::kill(pid_t(run.processId()), SIGTERM);
    QVERIFY(run.waitForFinished(60000));
    QCOMPARE(run.exitCode(), 0);

    // A folder named on the command line is never made: a slip of the keyboard is an error.
    const QString slip = home.filePath(u"no-such-folder"_s);
    QProcess named;
    named.setProcessEnvironment(environment);
    named.start(QStringLiteral(FENLOWCTL), {u"--folder"_s, slip, u"status"_s});
    QVERIFY(named.waitForFinished(60000));
    // A missing --folder gives status 2, names the folder on err and does not create it.
    QCOMPARE(named.exitCode(), 2);
    QVERIFY(QString::fromUtf8(named.readAllStandardError()).contains(slip));
    QVERIFY(!QFileInfo::exists(slip));
}

void tst_Fenlowctl::runTakesRulesAtTheNextPassAndFoldersOnSighup()
{
    Fixture f({{text("*.txt"), text("/bin/true")}});
    QProcess &run = *f.startFenlowctl({u"run"_s, u"--minute-seconds"_s, u"1"_s});
    QVERIFY(run.waitForStarted());
    QByteArray told;
    QTRY_VERIFY_WITH_TIMEOUT((told += run.readAllStandardError()).contains("処理を開始しました"), 20000);

    // A rule added from a shell is used at the next pass, without a reload.
    const Ran added = f.fenlowctl({u"rules"_s, u"add"_s, u"*.csv"_s, u"/bin/true"_s});
    QCOMPARE(added.status, 0);
    QVERIFY2(added.out.contains(u"次の処理から"_s), qPrintable(added.out));
    f.drop({u"a.csv"_s});
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(f.work + u"/a.csv"_s), 20000);

    // Other folders in Fenlow.ini are taken when the service is told to read it again.
    const QString otherWork = f.dir.filePath(u"other-work"_s);
    QVERIFY(QDir().mkdir(otherWork));
    // Only the Ini changes here; the running process takes the new work folder after SIGHUP.
    QCOMPARE(f.fenlowctl({u"set-folders"_s, f.search, otherWork}).status, 0);
    ::kill(pid_t(run.processId()), SIGHUP);
    QTRY_VERIFY_WITH_TIMEOUT((told += run.readAllStandardError()).contains("読み直しました"), 20000);
    f.drop({u"b.txt"_s});
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(otherWork + u"/b.txt"_s), 20000);
    ::kill(pid_t(run.processId()), SIGTERM);
    QVERIFY(run.waitForFinished(60000));
    QCOMPARE(run.exitCode(), 0);
    // One SIGHUP, one re-read line.
    QCOMPARE(told.count("読み直しました"), 1);
}

void tst_Fenlowctl::importRules()
{
    Fixture f;
    const QString jet = JetFixtures::path(u"attfile-v2000.mdb"_s);
    const QStringList before = f.storedPatterns();
    // An existing rule table is only replaced when asked.
    const Ran refused = f.fenlowctl({u"import-rules"_s, jet});
    QCOMPARE(refused.status, 2);
    QVERIFY(refused.err.contains(u"--replace"_s));
    QCOMPARE(f.storedPatterns(), before);
    // A file that is no database changes nothing.
    const Ran bad = f.fenlowctl({u"import-rules"_s, u"--replace"_s, JetFixtures::path(u"attfile-garbage.mdb"_s)});
    QCOMPARE(bad.status, 1);
    QVERIFY(bad.err.contains(u"attfile-garbage.mdb"_s));
    QCOMPARE(f.storedPatterns(), before);
    // A failed import leaves no .bak copy either.
    QVERIFY(!QFile::exists(f.database + u".bak"_s));

    const Ran imported = f.fenlowctl({u"import-rules"_s, u"--replace"_s, jet});
    QCOMPARE(imported.status, 0);
    // The JetFixtures file holds 7 rules; the replaced table is kept beside the database with .bak
    // added, holding the old count.
    QVERIFY2(imported.out.contains(u"7 件"_s), qPrintable(imported.out));
    QCOMPARE(f.fenlowctl({u"rules"_s, u"list"_s}).out.count(u'\n'), 7);
    // storedRules gives pattern and program pairs: the second keeps its non-ASCII program text and
    // its option, and the fourth has a Null pattern.
    QCOMPARE(f.storedRules()[1].second.toString(), u"/opt/tools/見積処理 --mode=full"_s);
    QVERIFY(f.storedRules()[3].first.isNull());
    QCOMPARE(TestFolders::readRules(f.database + u".bak"_s).size(), before.size()); // the table it replaced
}

QTEST_GUILESS_MAIN(tst_Fenlowctl)
#include "tst_fenlowctl.moc"
