/*
 * Tests runDispatchPass, which goes through the rules in pass order, lists the search folder for
 * each pattern, moves each matching plain file into the work folder and launches that rule's
 * program, returning a PassReport of counts, events and failures. Fixture builds a program folder
 * with its rule database and gives the pass fakes that share one log list, so a test can check the
 * order in which work happened as well as the result. Most tests drop files, arrange the fakes,
 * run pass() or passOver(), then compare the report, the log and the real folder contents.
 * Data-driven tests take their rows through QFETCH. The last test runs a helper executable twice
 * at once over the same search folder.
 */
#include "engine/dispatchpass.h"
#include "engine/outcomes.h"
#include "engine/rulestore.h"
#include "platform/filenames.h"
#include "platform/posixfilesystem.h"
#include "support/fakes.h"
#include "support/programfolderfixture.h"
#include "support/testfolders.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

using TestFolders::entries;
using TestFolders::readFile;
using TestFolders::writeFile;
using Step = PassFailure::Step;

// Registers PassFailure::Step with Qt's meta-type system so it can be a QTest data column and be
// read back with QFETCH.
Q_DECLARE_METATYPE(PassFailure::Step)

namespace {

// A program folder with its rule table, read afresh for each pass as the service reads it, and
// fakes that log every listing, move and launch in order.
class Fixture : public ProgramFolderFixture {
public:
    // log is declared before files and launcher, so it is constructed before either receives its
    // address; both fakes append to this one list, which keeps their entries in call order.
    explicit Fixture(const Rules &rules)
        : ProgramFolderFixture(rules)
        , files(&log)
        , launcher(&log)
    {
    }
    // Read from the database on each call, so rows a test deletes after construction are gone at
    // the next pass; value() means the test relies on the read succeeding.
    [[nodiscard]] RuleList rules() const { return readRules(database).value(); }
    PassReport pass() { return passOver(search, work); }
    // The positional options are the search folder, the work folder, the fakes, the clock,
    // settleSeconds, false for the dry run, then nullptr, an empty value and the dialect. passOver
    // lets a test give other folder texts while keeping the fixture's rules and fakes.
    PassReport passOver(const QString &searchFolder, const QString &workFolder)
    {
        return runDispatchPass(
            rules(), {searchFolder, workFolder, files, launcher, clock, settleSeconds, false, nullptr, {}, wildcards});
    }

    QStringList log;
    FakeClock clock; // far from the files' times unless a test sets it: they count as settled
    // Read at each pass, so a test may change it first; fileStillBeingWrittenWaits sets 5 and
    // checks that the fake received it.
    int settleSeconds = 2;
    // The dialect that patternsTakeNamesAsTheirRulesSay contrasts with Posix: under it "*." takes
    // README and noext, under Posix nothing.
    WildcardPattern::Dialect wildcards = WildcardPattern::Dialect::Home;
    FakeFileSystem files;
    FakeProcessLauncher launcher;
};

// The name an owner of this host that has ended gave the file it claimed: its lock is gone.
QByteArray endedOwnersClaim(const QByteArray &name)
{
    // The PosixFileSystem is a temporary destroyed at the end of this statement; only the returned
    // name bytes are kept.
    return PosixFileSystem().claimName(name);
}

// The log's moves under one listing, sorted: the listing's order is the folder's own.
QStringList movesAfter(const QStringList &log, const QString &listing)
{
    // If the listing is absent, indexOf gives -1 and the scan starts at index 0, collecting the
    // moves before the first listing.
    QStringList moves;
    // Stops at the next line starting with "list", so moves under later rules are not counted;
    // launch lines are passed over by the test below.
    for (qsizetype i = log.indexOf(listing) + 1; i < log.size() && !log[i].startsWith(QLatin1String("list")); ++i) {
        if (log[i].startsWith(QLatin1String("move"))) {
            moves.append(log[i]);
        }
    }
    // Sorting makes the result a set: from {"list ?1.txt", "move c1.txt", "launch prog-1", "move
    // a1.txt", "list a*.txt"} the result for "list ?1.txt" is {"move a1.txt", "move c1.txt"}.
    moves.sort();
    return moves;
}

using Arrange = std::function<void(Fixture &)>;

} // namespace

// Both function types are registered so lambdas can be stored in QTest data rows and read back
// with QFETCH.
Q_DECLARE_METATYPE(Arrange)
Q_DECLARE_METATYPE(std::function<void(Fixture &, QString &, QString &)>)

class tst_DispatchPass : public QObject {
    Q_OBJECT
private slots:
    void rulesInOrderAndEachFileOnce();
    void skipsRulesWithoutPattern();
    void movesPlainFilesOnlyAndReplaces();
    // For each _data and test pair, QTest runs the _data slot once to build the rows, then the
    // test once per row.
    void failuresLoseNothing_data();
    void failuresLoseNothing();
    void fileTakenByAnotherProgramIsPassedOver();
    void firstMatchingRuleOwnsItsFiles_data();
    void firstMatchingRuleOwnsItsFiles();
    void nothingToDo_data();
    void nothingToDo();
    void programIsToldItsFile();
    void dryRunChangesNothing();
    void patternsTakeNamesAsTheirRulesSay_data();
    void patternsTakeNamesAsTheirRulesSay();
    void fileStillBeingWrittenWaits();
    void reportShowsNameBytesEscaped();
    void leftoverOfAnEndedProcessIsPutBackAndMoved();
    void twoProcessesDispatchEachFileOnce();
    void unsafeWorkFolderIsToldOnce();
};

void tst_DispatchPass::rulesInOrderAndEachFileOnce()
{
    // Stored order is b*, a*, ?1, but listings run "?1.txt", "a*.txt", "b*.txt" because '?' is 63,
    // 'a' 97 and 'b' 98. "?1.txt" takes a1, b1 and c1 first, leaving a2 to "a*.txt" and b2 and
    // B3.TXT to "b*.txt": 6 moves, 6 launches.
    Fixture f({{text("b*.txt"), text("prog-b")}, {text("a*.txt"), text("prog-a")}, {text("?1.txt"), text("prog-1")}});
    // keep.csv matches no rule and must stay; B3.TXT shows "b*.txt" matching without regard to
    // case under the default dialect.
    f.drop({u"a1.txt"_s, u"a2.txt"_s, u"b1.txt"_s, u"b2.txt"_s, u"B3.TXT"_s, u"c1.txt"_s, u"keep.csv"_s});

    const PassReport report = f.pass();

    QVERIFY(report.failures.isEmpty());
    QCOMPARE(report.filesMoved, 6);
    QCOMPARE(report.programsLaunched, 6);
    // Rules in ascending FileName order, each listing begun once.
    QStringList listings = f.log.filter(u"list "_s);
    // filter keeps every line containing "list ", so a rule listed twice would show here as a
    // duplicate.
    QCOMPARE(listings, (QStringList{u"list ?1.txt"_s, u"list a*.txt"_s, u"list b*.txt"_s}));
    // The first rule whose pattern matches takes the file.
    QCOMPARE(movesAfter(f.log, u"list ?1.txt"_s), (QStringList{u"move a1.txt"_s, u"move b1.txt"_s, u"move c1.txt"_s}));
    QCOMPARE(movesAfter(f.log, u"list a*.txt"_s), QStringList{u"move a2.txt"_s});
    QCOMPARE(movesAfter(f.log, u"list b*.txt"_s), (QStringList{u"move B3.TXT"_s, u"move b2.txt"_s}));
    // Each move is followed by its rule's launch before the next name.
    const QHash<QString, QString> programOf{{u"a1.txt"_s, u"prog-1"_s}, {u"b1.txt"_s, u"prog-1"_s},
                                            {u"c1.txt"_s, u"prog-1"_s}, {u"a2.txt"_s, u"prog-a"_s},
                                            {u"b2.txt"_s, u"prog-b"_s}, {u"B3.TXT"_s, u"prog-b"_s}};
    // mid(5) drops the five characters of "move "; value(i + 1) gives an empty string past the
    // end, so a last move with no launch fails the comparison instead of reading out of range.
    for (qsizetype i = 0; i < f.log.size(); ++i) {
        if (f.log[i].startsWith(QLatin1String("move"))) {
            QCOMPARE(f.log.value(i + 1), u"launch "_s + programOf.value(f.log[i].mid(5)));
        }
    }
    QCOMPARE(entries(f.search), QStringList{u"keep.csv"_s});
    QCOMPARE(entries(f.work).size(), 6);
    // Each moved file's content must be its own name, as dropped, so the move carried the data.
    QCOMPARE(readFile(f.work + "/a1.txt"), QByteArray("a1.txt"));
}

void tst_DispatchPass::skipsRulesWithoutPattern()
{
    // Null and empty patterns are skipped without reading their program; a blank pattern is a pattern.
    Fixture f({{kNull, kNull}, {text(""), kNull}, {text(" "), text("prog-blank")}, {text("*"), text("prog-all")}});
    f.drop({u"x.dat"_s});
    const PassReport report = f.pass();
    QVERIFY(report.failures.isEmpty());
    // A space sorts before '*', so the blank rule lists first, takes nothing and "*" takes x.dat;
    // comparing the whole log proves the first two rules caused no listing, move or launch, and
    // prog-blank never ran.
    QCOMPARE(f.log, (QStringList{u"list  "_s, u"list *"_s, u"move x.dat"_s, u"launch prog-all"_s}));
}

void tst_DispatchPass::movesPlainFilesOnlyAndReplaces()
{
    Fixture f({{text("*"), text("prog")}});
    f.drop({u"new.txt"_s, u".hidden"_s});
    // Besides new.txt the search folder gets a hidden file, a subfolder and a symbolic link to
    // new.txt; with the rule "*" only new.txt may move, and the other three names must stay.
    QDir(f.search).mkdir(u"folder"_s);
    QVERIFY(QFile::link(f.search + "/new.txt", f.search + "/link.txt"));
    // A file of the same name already in the work folder must be overwritten by the incoming one.
    writeFile(f.work + "/new.txt", "older copy");

    const PassReport report = f.pass();
    QCOMPARE(report.filesMoved, 1);
    QCOMPARE(entries(f.search), (QStringList{u".hidden"_s, u"folder"_s, u"link.txt"_s}));
    QCOMPARE(readFile(f.work + "/new.txt"), QByteArray("new.txt"));
    QCOMPARE(f.launcher.launched, QStringList{u"prog"_s});
}

void tst_DispatchPass::failuresLoseNothing_data()
{
    // Each row sets the program of "*.txt" while "*.csv" keeps prog-csv, and says what must be
    // reported, left, moved and launched, so every file is accounted for in one folder.
    QTest::addColumn<QVariant>("program"); // of the rule "*.txt"
    QTest::addColumn<Arrange>("arrange");
    QTest::addColumn<Step>("step");
    QTest::addColumn<QStringList>("reportedPatterns");
    QTest::addColumn<QStringList>("leftInSearch");
    QTest::addColumn<QStringList>("inWork");
    QTest::addColumn<QStringList>("launched");

    const QString a = u"a.txt"_s;
    const QString b = u"b.txt"_s;
    const QString z = u"z.csv"_s;
    const QStringList txt{u"*.txt"_s};
    const Arrange nothing = [](Fixture &) {};
    // The failed move leaves a.txt in place with one report under "*.txt", while b.txt and z.csv
    // still move and both programs start.
    QTest::newRow("a move fails") << text("prog") << Arrange([](Fixture &f) {
        f.files.moveFailures.insert(u"a.txt"_s, u"Device or resource busy"_s);
    }) << Step::Move << txt << QStringList{a}
                                  << QStringList{b, z} << QStringList{"prog", "prog-csv"};
    // The launch fails after the move, so both .txt files are already in the work folder; one
    // report per file gives "*.txt" twice, and only prog-csv counts as launched.
    QTest::newRow("a launch fails") << text("prog") << Arrange([](Fixture &f) {
        f.launcher.launchFailures.insert(u"prog"_s, u"Permission denied"_s);
    }) << Step::Launch << txt + txt << QStringList{}
                                    << QStringList{a, b, z} << QStringList{"prog-csv"};
    // A program the launcher reports as a problem fails the whole rule before any move: one
    // Step::Rule report, a.txt and b.txt stay.
    QTest::newRow("program missing") << text("prog") << Arrange([](Fixture &f) {
        f.launcher.problems.insert(u"prog"_s, u"not found"_s);
    }) << Step::Rule << txt << QStringList{a, b}
                                     << QStringList{z} << QStringList{"prog-csv"};
    // A Null or blank program is handled like a missing one: the rule's files stay and only z.csv
    // moves.
    QTest::newRow("program Null") << kNull << nothing << Step::Rule << txt << QStringList{a, b} << QStringList{z}
                                  << QStringList{"prog-csv"};
    QTest::newRow("program blank") << text("   ") << nothing << Step::Rule << txt << QStringList{a, b} << QStringList{z}
                                   << QStringList{"prog-csv"};
    // Reported once for the pass, not for each file.
    QTest::newRow("work folder missing") << text("prog")
                                         << Arrange([](Fixture &f) { QDir(f.work).removeRecursively(); })
                                         << Step::Folders << QStringList{""} << QStringList{a, b, z} << QStringList{}
                                         << QStringList{};
}

void tst_DispatchPass::failuresLoseNothing()
{
    QFETCH(QVariant, program);
    QFETCH(Arrange, arrange);
    QFETCH(Step, step);
    QFETCH(QStringList, reportedPatterns);
    QFETCH(QStringList, leftInSearch);
    QFETCH(QStringList, inWork);
    QFETCH(QStringList, launched);

    // Pass order is "*.csv" then "*.txt", since 'c' sorts before 't'.
    Fixture f({{text("*.txt"), program}, {text("*.csv"), text("prog-csv")}});
    f.drop({u"a.txt"_s, u"b.txt"_s, u"z.csv"_s});
    arrange(f);

    const PassReport report = f.pass();

    QStringList patterns;
    // Every reported failure must carry the row's step and a non-empty reason that describe()
    // repeats; patterns are collected in report order.
    for (const PassFailure &reported : report.failures) {
        QCOMPARE(reported.step, step);
        QVERIFY(!reported.reason.isEmpty());
        QVERIFY(describe(reported).contains(reported.reason));
        patterns.append(reported.pattern);
    }
    QCOMPARE(patterns, reportedPatterns);
    QCOMPARE(entries(f.search), leftInSearch);
    // Skipped for the row that deletes the work folder, which could not be listed.
    if (QDir(f.work).exists()) {
        QCOMPARE(entries(f.work), inWork);
    }
    // Sorted, since the order of launches across rules is not what this test checks.
    QStringList sortedLaunches = f.launcher.launched;
    sortedLaunches.sort();
    QCOMPARE(sortedLaunches, launched);
    // For the launch-failure row this is 3 moved with 1 launched: a failed launch still counts its
    // move.
    QCOMPARE(report.filesMoved, inWork.size());
    QCOMPARE(report.programsLaunched, launched.size());
    // Content equal to the name shows no file was truncated or swapped, whichever folder it ended
    // in.
    for (const QString &name : leftInSearch) {
        QCOMPARE(readFile(f.search + u'/' + name), name.toUtf8());
    }
    for (const QString &name : inWork) {
        QCOMPARE(readFile(f.work + u'/' + name), name.toUtf8());
    }
}

void tst_DispatchPass::fileTakenByAnotherProgramIsPassedOver()
{
    Fixture f({{text("*"), text("prog")}});
    f.drop({u"a"_s, u"b"_s, u"c"_s});
    // The hook runs just before each move; deleting b there stands for another program taking it
    // after the listing, which must be neither a failure nor a move.
    f.files.beforeMove = [&](const QString &source) {
        if (source.endsWith(QLatin1String("/b"))) {
            QFile::remove(source);
        }
    };
    const PassReport report = f.pass();
    QVERIFY(report.failures.isEmpty());
    // a and c still move and launch: one file vanishing does not stop the rest.
    QCOMPARE(report.filesMoved, 2);
    QCOMPARE(entries(f.work), (QStringList{u"a"_s, u"c"_s}));
    QCOMPARE(f.launcher.launched.size(), 2);
}

void tst_DispatchPass::firstMatchingRuleOwnsItsFiles_data()
{
    // In the first row a.txt and b.txt belong to "*.txt", listed before "a*", so a.txt stays
    // although "a*" matches it and the one report counts 2 files; only a.csv reaches "a*" and
    // starts prog-a.
    QTest::addColumn<QStringList>("dropped");
    QTest::addColumn<QString>("failingMove"); // a file whose move fails, or empty
    QTest::addColumn<QStringList>("leftInSearch");
    QTest::addColumn<QStringList>("launched");
    QTest::addColumn<QString>("reported"); // the one report line, or empty for none
    // Rules in pass order: "*.log", "*.txt" whose program cannot start, then "a*", which would
    // match every file named here.
    QTest::newRow("its files stay, counted in one line")
        << QStringList{"a.txt", "b.txt", "a.csv"} << QString() << QStringList{"a.txt", "b.txt"} << QStringList{"prog-a"}
        << u"規則「*.txt」のプログラムを起動できないため、ファイル 2 件を検索フォルダに残しました: not found"_s;
    // With no .txt file waiting, the unusable program of "*.txt" is not reported at all.
    QTest::newRow("no file waiting: nothing reported")
        << QStringList{"a.csv"} << QString() << QStringList{} << QStringList{"prog-a"} << QString();
    // a.log belongs to "*.log"; its failed move leaves it in place and "a*", listed later, does
    // not take it, so only a.csv launches prog-a.
    QTest::newRow("a move that fails leaves the file to its own rule")
        << QStringList{"a.csv", "a.log"} << "a.log" << QStringList{"a.log"} << QStringList{"prog-a"}
        << u"a.log を作業フォルダへ移動できません (検索フォルダに残しました): busy"_s;
}

void tst_DispatchPass::firstMatchingRuleOwnsItsFiles()
{
    QFETCH(QStringList, dropped);
    QFETCH(QString, failingMove);
    QFETCH(QStringList, leftInSearch);
    QFETCH(QStringList, launched);
    QFETCH(QString, reported);
    Fixture f({{text("a*"), text("prog-a")}, {text("*.txt"), text("prog-txt")}, {text("*.log"), text("prog-log")}});
    // Registered before the pass so "*.txt" fails as a rule; the failing move, if any, is keyed by
    // file name.
    f.launcher.problems.insert(u"prog-txt"_s, u"not found"_s);
    f.drop(dropped);
    if (!failingMove.isEmpty()) {
        f.files.moveFailures.insert(failingMove, u"busy"_s);
    }
    const PassReport report = f.pass();
    QStringList lines;
    for (const PassFailure &failure : report.failures) {
        lines.append(describe(failure));
    }
    // At most one line is expected per row, so a second report fails here.
    QCOMPARE(lines, reported.isEmpty() ? QStringList{} : QStringList{reported});
    QCOMPARE(entries(f.search), leftInSearch);
    QCOMPARE(f.launcher.launched, launched);
}

void tst_DispatchPass::nothingToDo_data()
{
    // Given the fixture, the search and the work folder text, changes what the pass will meet.
    using Folders = std::function<void(Fixture &, QString &, QString &)>;
    QTest::addColumn<Folders>("arrange");
    QTest::addColumn<bool>("reported");
    // Emptying FileList is the only row with no report: no rules means nothing to do, not a fault.
    QTest::newRow("empty rule table") << Folders([](Fixture &f, QString &, QString &) {
        TestFolders::execute(f.database, u"delete from FileList"_s);
    }) << false;
    QTest::newRow("search folder missing")
        << Folders([](Fixture &f, QString &search, QString &) { search = f.dir.filePath(u"missing"_s); }) << true;
    // The database path names an existing plain file, so the search text points at something that
    // is not a folder.
    QTest::newRow("search folder is a file")
        << Folders([](Fixture &f, QString &search, QString &) { search = f.database; }) << true;
    QTest::newRow("search folder cannot be read")
        << Folders([](Fixture &f, QString &search, QString &) { f.files.unreadableFolders.append(search); }) << true;
    QTest::newRow("work folder missing") << Folders([](Fixture &f, QString &, QString &work) {
        work = f.dir.filePath(u"missing"_s);
    }) << true;
    QTest::newRow("same folder") << Folders([](Fixture &f, QString &, QString &work) { work = f.search; }) << true;
    // A symbolic link to the search folder, given with a trailing '/', must still be found to be
    // the same folder.
    QTest::newRow("same folder by another name") << Folders([](Fixture &f, QString &, QString &work) {
        QVERIFY(QFile::link(f.search, f.dir.filePath(u"alias"_s)));
        work = f.dir.filePath(u"alias"_s) + u'/';
    }) << true;
    // Empty texts for either folder are reported as a folder failure too.
    QTest::newRow("empty search folder text")
        << Folders([](Fixture &, QString &search, QString &) { search.clear(); }) << true;
    QTest::newRow("empty work folder text")
        << Folders([](Fixture &, QString &, QString &work) { work.clear(); }) << true;
}

void tst_DispatchPass::nothingToDo()
{
    using Folders = std::function<void(Fixture &, QString &, QString &)>;
    QFETCH(Folders, arrange);
    QFETCH(bool, reported);
    Fixture f({{text("*"), text("prog")}});
    f.drop({u"a"_s});
    QString search = f.search;
    QString work = f.work;
    arrange(f, search, work);

    // The folder texts come from the row; rules and fakes stay the fixture's.
    const PassReport report = f.passOver(search, work);
    QCOMPARE(report.failures.size(), reported ? 1 : 0);
    if (reported) {
        QCOMPARE(report.failures[0].step, Step::Folders);
    }
    QCOMPARE(report.filesMoved, 0);
    QVERIFY(f.launcher.launched.isEmpty());
    // Reads the fixture's own search folder, not the row's text, so the dropped file is checked
    // where it was put.
    QCOMPARE(readFile(f.search + "/a"), QByteArray("a"));
}

void tst_DispatchPass::programIsToldItsFile()
{
    Fixture f({{text("*.txt"), text("prog --flag")}});
    f.drop({u"a.txt"_s});
    const PassReport report = f.pass();
    QCOMPARE(f.launcher.launched, QStringList{u"prog --flag"_s}); // the command line as it stands
    // The program learns its file only through these five variables, FENLOW_FILE being the full
    // path in the work folder after the move.
    const LaunchEnvironment expected{{u"FENLOW_FILE"_s, f.work + u"/a.txt"_s},
                                     {u"FENLOW_NAME"_s, u"a.txt"_s},
                                     {u"FENLOW_RULE"_s, u"*.txt"_s},
                                     {u"FENLOW_SEARCH_FOLDER"_s, f.search},
                                     {u"FENLOW_WORK_FOLDER"_s, f.work}};
    QCOMPARE(f.launcher.environments, QList<LaunchEnvironment>{expected});
    // And the pass's events, for the history: the move, then the start with its process id.
    QCOMPARE(report.events.size(), 2);
    QCOMPARE(report.events[0].kind, PassEvent::Kind::Moved);
    QCOMPARE(report.events[1].kind, PassEvent::Kind::Started);
    // The Started event carries the id the fake launcher returned for this start.
    QCOMPARE(report.events[1].processId, 10001);
    QCOMPARE(report.events[1].file, u"a.txt"_s);
    QCOMPARE(report.events[1].command, u"prog --flag"_s);
    // Exact equality holds because the event time is taken from the fixture's FakeClock.
    QCOMPARE(report.events[1].time, f.clock.now());
}

void tst_DispatchPass::dryRunChangesNothing()
{
    Fixture f({{text("*.txt"), text("prog-txt")}, {text("*"), text("prog-all")}});
    f.drop({u"a.txt"_s, u"b.csv"_s});
    // A file under a name claimed by an ended owner: a real pass puts it back, a dry run must
    // leave it as it is.
    const QString leftover = u"/"_s + QString::fromUtf8(endedOwnersClaim("c.txt"));
    writeFile(f.search + leftover, "c");
    // Dry run with settle 0; "*" sorts before "*.txt" because it is the shorter text, so "*" takes
    // both files and both events name prog-all, while the claimed file produces no event.
    const PassReport report = runDispatchPass(
        f.rules(), {f.search, f.work, f.files, f.launcher, f.clock, 0, /*dryRun=*/true, nullptr, {}, {}});
    QStringList would;
    for (const PassEvent &event : report.events) {
        QCOMPARE(event.kind, PassEvent::Kind::WouldMove);
        would.append(event.file + u" "_s + event.command);
    }
    would.sort();
    QCOMPARE(would, (QStringList{"a.txt prog-all", "b.csv prog-all"}));
    QCOMPARE(report.filesMoved, 0);
    QVERIFY(f.launcher.launched.isEmpty());
    QCOMPARE(entries(f.search).size(), 3); // the leftover claim too: a dry run puts nothing back
    QVERIFY(entries(f.work).isEmpty());
}

void tst_DispatchPass::patternsTakeNamesAsTheirRulesSay_data()
{
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<bool>("posix");
    QTest::addColumn<QStringList>("expected");
    // Named so the rows read as the Home dialect rather than a bare false.
    const bool home = false;
    QTest::newRow("ABC?????.DAT") << "ABC?????.DAT" << home
                                  << QStringList{"ABC.DAT", "ABC1.DAT", "ABC12.DAT", "ABC12345.DAT"};
    QTest::newRow("data??.csv") << "data??.csv" << home << QStringList{"data.csv", "data1.csv", "data12.csv"};
    // Case is ignored and "*" after the dot also takes a name without an extension, so README,
    // README.TXT and readme.txt all match.
    QTest::newRow("README.*") << "README.*" << home << QStringList{"README", "README.TXT", "readme.txt"};
    QTest::newRow("*. takes the names without an extension") << "*." << home << QStringList{"README", "noext"};
    // Only noext matches, although x.htm and a.b.c are five characters long too; under Posix all
    // three match.
    QTest::newRow("?????") << "?????" << home << QStringList{"noext"};
    // x.html, with four characters after the dot, stays out.
    QTest::newRow("*.htm, no short names") << "*.htm" << home << QStringList{"x.htm"};
    // a.b.c has the one-character extension c, and README and noext have none, so all three match;
    // every three-letter extension is refused.
    QTest::newRow("*.?? takes no extension or one of up to two")
        << "*.??" << home << QStringList{"README", "a.b.c", "noext"};
    // Under Posix '?' takes exactly one character, so only the five-digit name matches.
    QTest::newRow("posix: ABC?????.DAT") << "ABC?????.DAT" << true << QStringList{"ABC12345.DAT"};
    QTest::newRow("posix: README.*") << "README.*" << true << QStringList{"README.TXT", "readme.txt"};
    // No dropped name ends in a dot, so Posix "*." takes nothing.
    QTest::newRow("posix: *.") << "*." << true << QStringList{};
    // Posix '?' takes any character, dots included.
    QTest::newRow("posix: ?????") << "?????" << true << QStringList{"a.b.c", "noext", "x.htm"};
}

void tst_DispatchPass::patternsTakeNamesAsTheirRulesSay()
{
    // Through the real listing, as a dry run shows it: a rule table brought from the home
    // platform takes the same files there and here.
    QFETCH(QString, pattern);
    QFETCH(bool, posix);
    QFETCH(QStringList, expected);
    // The pattern column becomes the only rule; each row drops the same sixteen names, so only the
    // matching differs.
    Fixture f({{QVariant(pattern), text("prog")}});
    f.drop({u"ABC.DAT"_s, u"ABC1.DAT"_s, u"ABC12.DAT"_s, u"ABC12345.DAT"_s, u"ABC123456.DAT"_s, u"data.csv"_s,
            u"data1.csv"_s, u"data12.csv"_s, u"data123.csv"_s, u"README"_s, u"README.TXT"_s, u"readme.txt"_s,
            u"noext"_s, u"a.b.c"_s, u"x.htm"_s, u"x.html"_s});
    // A dry run with settle 0: its events name exactly the files the pattern takes, and none
    // moves.
    const PassReport report
        = runDispatchPass(f.rules(),
                          {f.search,
                           f.work,
                           f.files,
                           f.launcher,
                           f.clock,
                           0,
                           /*dryRun=*/true,
                           nullptr,
                           {},
                           posix ? WildcardPattern::Dialect::Posix : WildcardPattern::Dialect::Home});
    QStringList would;
    for (const PassEvent &event : report.events) {
        would.append(event.file);
    }
    would.sort();
    QCOMPARE(would, expected);
}

void tst_DispatchPass::fileStillBeingWrittenWaits()
{
    // "*.txt" lists before "?.txt" ('*' is 42, '?' 63), so it owns both files; a.txt, still being
    // written, waits instead of passing to "?.txt".
    Fixture f({{text("*.txt"), text("prog-txt")}, {text("?.txt"), text("prog-one")}});
    f.drop({u"a.txt"_s, u"b.txt"_s});
    f.files.stillBeingWritten = QStringList{u"a.txt"_s};
    // A fixed clock time lets the settle rules the fake received be compared with now() exactly.
    f.clock.set(QDateTime(QDate(2026, 3, 1), QTime(9, 0, 0)));
    f.settleSeconds = 5;

    PassReport report = f.pass();
    QVERIFY(report.failures.isEmpty());
    QCOMPARE(report.filesWaiting, 1);
    QCOMPARE(report.filesMoved, 1);
    // The report's text must show the waiting count, 1.
    QVERIFY(describe(report).contains(u"待機中 1 件"_s));
    QCOMPARE(entries(f.search), QStringList{u"a.txt"_s}); // owned by "*.txt" all the same
    QCOMPARE(f.launcher.launched, QStringList{u"prog-txt"_s});
    // Every settle rule the pass handed to the fake must use the listing time and the 5 seconds
    // set above.
    for (const SettleRule &rule : f.files.settleRules) {
        QCOMPARE(rule.listedAt, f.clock.now());
        QCOMPARE(rule.seconds, 5);
    }

    // The writer has closed it: the next pass moves it, by its own rule.
    f.files.stillBeingWritten.clear();
    report = f.pass();
    QCOMPARE(report.filesWaiting, 0);
    // The fake's launches accumulate across passes, so the second prog-txt is a.txt's, proving
    // "?.txt" never took it.
    QCOMPARE(f.launcher.launched, (QStringList{u"prog-txt"_s, u"prog-txt"_s}));
    QVERIFY(entries(f.search).isEmpty());
}

void tst_DispatchPass::reportShowsNameBytesEscaped()
{
    Fixture f({{text("*"), text("prog")}});
    // Created with ::open() on the bytes FileNames::encode gives back, so the name on disk is
    // exactly the bytes passed to FileNames::decode.
    const QString latin1 = FileNames::decode("caf\xE9.txt");
    const int fd = ::open(FileNames::encode(f.search + u'/' + latin1).constData(), O_WRONLY | O_CREAT, 0644);
    QVERIFY(fd >= 0);
    ::close(fd);
    // Keyed by the decoded name, so this move fails and the name reaches the report.
    f.files.moveFailures.insert(latin1, u"busy"_s);
    const PassReport report = f.pass();
    QCOMPARE(report.failures.size(), 1);
    // The report must show the byte as a \x escape; on failure the whole report is printed.
    QVERIFY2(describe(report).contains(u"caf\\xE9.txt を作業フォルダへ移動できません"_s), qPrintable(describe(report)));
    ::unlink(FileNames::encode(f.search + u'/' + latin1).constData()); // QTemporaryDir cannot name it
}

void tst_DispatchPass::leftoverOfAnEndedProcessIsPutBackAndMoved()
{
    Fixture f({{text("*"), text("prog")}});
    // The claimed-name file holds "a.txt"; the pass must give it back its name and move it, so the
    // work folder holds a.txt with that content and nothing stays behind.
    writeFile(f.search + u'/' + QString::fromUtf8(endedOwnersClaim("a.txt")), "a.txt");
    const PassReport report = f.pass();
    QVERIFY(report.failures.isEmpty());
    QCOMPARE(report.filesMoved, 1);
    QCOMPARE(readFile(f.work + "/a.txt"), QByteArray("a.txt"));
    QVERIFY(entries(f.search).isEmpty());
}

void tst_DispatchPass::unsafeWorkFolderIsToldOnce()
{
    // The work folder inside a search folder that anyone may write: told at the first pass, in
    // the report and so in the history, and the pass goes on.
    Fixture f({{text("*"), text("prog")}});
    // The work folder is made inside the search folder, which chmod then opens to writes by
    // everyone with mode 0777.
    const QString inside = f.search + u"/work"_s;
    QVERIFY(QDir().mkpath(inside));
    QCOMPARE(::chmod(QFile::encodeName(f.search).constData(), 0777), 0);
    f.drop({u"a.txt"_s});
    // The subfolder is not moved, as only plain files move, so one file moves and the caution is
    // the only report.
    PassReport report = f.passOver(f.search, inside);
    QCOMPARE(report.filesMoved, 1);
    QCOMPARE(report.failures.size(), 1);
    QCOMPARE(report.failures[0].step, Step::Caution);
    QVERIFY(describe(report).contains(inside));
    // Same fixture for the second pass: a new file moves and the caution is not repeated.
    f.drop({u"b.txt"_s});
    report = f.passOver(f.search, inside);
    QCOMPARE(report.filesMoved, 1);
    QVERIFY(report.failures.isEmpty());
}

void tst_DispatchPass::twoProcessesDispatchEachFileOnce()
{
    // Work folders on another file system than the search folder: every move is a claim and a copy.
    struct stat here { };
    struct stat shm { };
    Fixture f({{text("*"), text("prog")}});
    // Skips unless /dev/shm exists, is writable and lies on another device than the search folder;
    // equal st_dev means one file system.
    if (::stat("/dev/shm", &shm) != 0 || ::access("/dev/shm", W_OK) != 0
        || ::stat(QFile::encodeName(f.search).constData(), &here) != 0 || here.st_dev == shm.st_dev) {
        QSKIP("no second writable file system at /dev/shm");
    }
    // Many files so that the two processes compete for many of them; names are zero-padded to four
    // digits, file0000 to file0999, so the sorted list equals names.
    constexpr int kFiles = 1000;
    QStringList names;
    for (int i = 0; i < kFiles; ++i) {
        names.append(u"file%1.dat"_s.arg(i, 4, 10, QLatin1Char('0')));
    }
    f.drop(names);
    QTemporaryDir other(u"/dev/shm/fenlow-test-XXXXXX"_s);
    const QStringList works{other.filePath(u"work1"_s), other.filePath(u"work2"_s)};
    std::vector<std::unique_ptr<QProcess>> processes;
    for (int i = 0; i < 2; ++i) {
        QDir().mkpath(works[i]);
        processes.push_back(std::make_unique<QProcess>());
        processes.back()->setProcessChannelMode(QProcess::ForwardedChannels);
        // Each helper gets the database, the shared search folder, its own work folder and a file
        // where it records its starts; both run at once.
        processes.back()->start(QStringLiteral(FENLOW_PASS_HELPER),
                                {f.database, f.search, works[i], other.filePath(u"starts%1"_s.arg(i))});
    }
    for (auto &process : processes) {
        // Up to two minutes per helper; a nonzero exit code fails the test.
        QVERIFY(process->waitForFinished(120000));
        QCOMPARE(process->exitCode(), 0);
    }

    QStringList arrived;
    for (const QString &work : works) {
        for (const QString &name : entries(work)) {
            QVERIFY2(!name.startsWith(u'.'), qPrintable(name)); // no temporary left
            QCOMPARE(readFile(work + u'/' + name), name.toUtf8());
            arrived.append(name);
        }
    }
    arrived.sort();
    // Comparing sorted lists catches duplicates as well as losses: a file in both work folders
    // would make arrived longer than names.
    QCOMPARE(arrived, names); // each file once, in one of the work folders
    QVERIFY(entries(f.search).isEmpty()); // and no claim left behind
    qsizetype starts = 0;
    for (int i = 0; i < 2; ++i) {
        // The lines of both start files must total 1000: each file started once, by whichever
        // process moved it.
        starts += readFile(other.filePath(u"starts%1"_s.arg(i))).count('\n');
    }
    QCOMPARE(starts, qsizetype(kFiles));
}

QTEST_GUILESS_MAIN(tst_DispatchPass)
#include "tst_dispatchpass.moc"
