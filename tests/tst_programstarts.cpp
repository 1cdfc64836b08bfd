#include "config/foldersettings.h"
#include "engine/history.h"
#include "engine/passsession.h"
#include "engine/rulestore.h"
#include "support/fakes.h"
#include "support/programfolderfixture.h"
#include "support/testfolders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTest>

using namespace Qt::StringLiterals;

// The life of each start through the pass session: the limit and its queue, a file waiting
// for its namesake's program, the ends and how they are told, and the journal that no crash
// leaves a moved file without its program.
class tst_ProgramStarts : public QObject {
    Q_OBJECT
private slots:
    void limitQueuesInPassOrder_data();
    void limitQueuesInPassOrder();
    void startShortOfProcessesIsTriedAgain();
    void namesakeWaitsForTheEarlierProgram();
    void failedEndIsToldOncePerWay();
    void journalHoldsTheStartsBeforeTheFilesMove();
    void startsLeftByAnEndedProcessAreTakenOnOnce();
    void crashedPassNeverStartsANamesake();
    void startTakenOnTwiceStillFindsItsFile();
    void startsThatCannotBeRecordedMoveNothing_data();
    void startsThatCannotBeRecordedMoveNothing();
    void endTheHistoryCouldNotTakeIsOfferedAgain();
    void endsAreTakenInBeforeNamesAreDecided();
    void lastingShortageIsToldOnce();
};

namespace {

// A program folder with one rule, "*.txt" starting "prog", and a pass session over it.
struct Session {
    explicit Session(int maxPrograms = 32)
    {
        settings.SearchFolder = folder.search;
        settings.WorkFolder = folder.work;
        settings.settleSeconds = 0;
        settings.maxPrograms = maxPrograms;
    }
    // Another process on the same program folder.
    PassSession another(FakeProcessLauncher &launcher) const
    {
        return PassSession(folder.dir.path(), settings, {files, launcher, clock});
    }
    [[nodiscard]] QList<HistoryEntry> history() const
    {
        History read(folder.dir.filePath(History::FileName));
        return read.open() ? read.entries({}, {}).value() : QList<HistoryEntry>{};
    }
    // Starts another process made in the journal for names, before it ended.
    [[nodiscard]] QList<qint64> reservedBy(const QByteArray &owner, const QStringList &names) const
    {
        History journal(folder.dir.filePath(History::FileName));
        if (!journal.open()) {
            return {};
        }
        return StartJournal(journal)
            .reserveStarts(owner, u"*.txt"_s, u"prog"_s, names, folder.search, folder.work, clock.now())
            .value();
    }
    // "kind file" of each entry, oldest first.
    [[nodiscard]] QStringList historyLines() const
    {
        QStringList lines;
        for (const HistoryEntry &entry : history()) {
            lines.prepend(outcomeName(entry.kind) + u' ' + entry.file);
        }
        return lines;
    }

    ProgramFolderFixture folder{{{text("*.txt"), text("prog")}}};
    FolderSettings settings;
    mutable PosixFileSystem files;
    FakeProcessLauncher launcher;
    FakeClock clock;
    RuleList rules = readRules(folder.database).value();
    PassSession session{folder.dir.path(), settings, {files, launcher, clock}};
};

// The files in the order the pass moved them.
QStringList movedFiles(const PassReport &report)
{
    QStringList files;
    for (const PassEvent &event : report.events) {
        if (event.kind == PassEvent::Kind::Moved) {
            files.append(event.file);
        }
    }
    return files;
}

QStringList startedFiles(const FakeProcessLauncher &launcher)
{
    QStringList files;
    for (const StartOrder &order : launcher.orders) {
        for (const auto &[name, value] : order.environment) {
            if (name == u"FENLOW_NAME"_s) {
                files.append(value);
            }
        }
    }
    return files;
}

} // namespace

void tst_ProgramStarts::limitQueuesInPassOrder_data()
{
    QTest::addColumn<int>("maxPrograms");
    QTest::addColumn<int>("startedAtOnce");
    QTest::newRow("two at once") << 2 << 2;
    QTest::newRow("no limit") << 0 << 4;
}

void tst_ProgramStarts::limitQueuesInPassOrder()
{
    QFETCH(int, maxPrograms);
    QFETCH(int, startedAtOnce);
    Session s(maxPrograms);
    s.folder.drop({u"a.txt"_s, u"b.txt"_s, u"c.txt"_s, u"d.txt"_s});
    const PassOutcome pass = s.session.pass(s.rules);
    // Every file moves at once; only the starts wait.
    QCOMPARE(pass.report.filesMoved, 4);
    const QStringList order = movedFiles(pass.report);
    QCOMPARE(startedFiles(s.launcher), order.mid(0, startedAtOnce));
    QCOMPARE(pass.report.programsQueued, 4 - startedAtOnce);
    QCOMPARE(pass.programsQueued, 4 - startedAtOnce);
    QCOMPARE(QDir(s.folder.search).isEmpty(), true);
    if (maxPrograms == 0) {
        return;
    }
    QCOMPARE(s.historyLines().filter(u"queued"_s), (QStringList{u"queued "_s + order[2], u"queued "_s + order[3]}));

    // One ends: the first queued starts; nothing else does.
    s.launcher.end(0, 0);
    PassOutcome followed = s.session.follow();
    QCOMPARE(startedFiles(s.launcher), order.mid(0, 3));
    QCOMPARE(followed.programsQueued, 1);
    s.launcher.endAll();
    followed = s.session.follow();
    QCOMPARE(startedFiles(s.launcher).size(), 4);
    QVERIFY(!s.session.programsIdle());
    s.launcher.endAll();
    followed = s.session.follow();
    QVERIFY(s.session.programsIdle());
    // In the history each queued start has its queued entry, then its start, then its end.
    const QStringList lines = s.historyLines();
    QCOMPARE(lines.filter(order[3]),
             (QStringList{u"moved "_s + order[3], u"queued "_s + order[3], u"started "_s + order[3],
                          u"ended "_s + order[3]}));
    QCOMPARE(lines.filter(u"ended"_s).size(), 4);
}

void tst_ProgramStarts::startShortOfProcessesIsTriedAgain()
{
    Session s;
    s.launcher.transientFailures = 1;
    s.folder.drop({u"a.txt"_s, u"b.txt"_s});
    const PassOutcome pass = s.session.pass(s.rules);
    // Not lost and not a failure: a.txt waits its turn, and b.txt does not overtake it.
    QVERIFY(pass.report.failures.isEmpty());
    QCOMPARE(pass.report.programsQueued, 2);
    QVERIFY(startedFiles(s.launcher).isEmpty());
    // It is tried again after a second, not at once.
    (void)s.session.follow();
    QVERIFY(startedFiles(s.launcher).isEmpty());
    s.clock.set(QTime(0, 0, 1));
    (void)s.session.follow();
    QCOMPARE(startedFiles(s.launcher), movedFiles(pass.report));
}

void tst_ProgramStarts::namesakeWaitsForTheEarlierProgram()
{
    Session s;
    s.folder.drop({u"a.txt"_s});
    (void)s.session.pass(s.rules);
    QFile::remove(s.folder.search + u"/a.txt"_s);
    QFile later(s.folder.search + u"/a.txt"_s);
    QVERIFY(later.open(QIODevice::WriteOnly) && later.write("later") == 5);
    later.close();

    // Its program has not had the first a.txt yet: the second waits in the search folder.
    PassOutcome pass = s.session.pass(s.rules);
    QCOMPARE(pass.report.filesMoved, 0);
    QCOMPARE(pass.report.filesWaiting, 1);
    QVERIFY(QFile::exists(s.folder.search + u"/a.txt"_s));
    QCOMPARE(s.launcher.launched.size(), 1);

    // Once it has ended, the later file takes the earlier one's place, with a start of its own.
    s.launcher.end(0, 0);
    (void)s.session.follow();
    pass = s.session.pass(s.rules);
    QCOMPARE(pass.report.filesReplaced, 1);
    QCOMPARE(s.launcher.launched.size(), 2);
    QFile moved(s.folder.work + u"/a.txt"_s);
    QVERIFY(moved.open(QIODevice::ReadOnly));
    QCOMPARE(moved.readAll(), QByteArray("later"));
}

void tst_ProgramStarts::failedEndIsToldOncePerWay()
{
    Session s;
    s.folder.drop({u"a.txt"_s, u"b.txt"_s, u"c.txt"_s});
    const QStringList order = movedFiles(s.session.pass(s.rules).report);

    // A program fails: the rule, the file, the code and the first line of what it said.
    s.launcher.end(0, 3, "cannot open the printer\nsecond line\n");
    PassOutcome followed = s.session.follow();
    QCOMPARE(followed.attention, PassOutcome::Attention::Raise);
    QCOMPARE(followed.programsFailed, 1);
    QCOMPARE(followed.news.failures.size(), 1);
    const QString told = describe(followed.news.failures.first());
    for (const QString &part : {order[0], u"*.txt"_s, u"失敗 3"_s, u"cannot open the printer"_s}) {
        QVERIFY2(told.contains(part), qPrintable(told));
    }
    QVERIFY(!told.contains(u"second line"_s));

    // The same rule failing the same way again is no news; a success is none either.
    s.launcher.end(0, 3, "cannot open the printer\n");
    followed = s.session.follow();
    QCOMPARE(followed.attention, PassOutcome::Attention::Quiet);
    QCOMPARE(followed.programsFailed, 2);
    s.clock.set(QTime(0, 1));
    PassOutcome pass = s.session.pass(s.rules);
    QCOMPARE(pass.attention, PassOutcome::Attention::None);
    // Another way is.
    s.launcher.end(0, 7);
    followed = s.session.follow();
    QCOMPARE(followed.attention, PassOutcome::Attention::Raise);

    // The history keeps each end, with its code and output, once.
    QList<HistoryEntry> ends;
    for (const HistoryEntry &entry : s.history()) {
        if (entry.kind == Outcome::Ended) {
            ends.prepend(entry);
        }
    }
    QCOMPARE(ends.size(), 3);
    QCOMPARE(ends[0].file, order[0]);
    QCOMPARE(ends[0].end.exitCode, 3);
    QCOMPARE(ends[0].end.output, QByteArray("cannot open the printer\nsecond line\n"));
    QCOMPARE(ends[2].end.exitCode, 7);
    // What kept each end is let go once the history has it.
    QCOMPARE(s.launcher.recordedEnds.value(s.launcher.ownerName).size(), 3);
}

void tst_ProgramStarts::journalHoldsTheStartsBeforeTheFilesMove()
{
    // A file system that looks into the journal at each move, as a crash there would find it.
    Session s;
    History journal(s.folder.dir.filePath(History::FileName));
    QStringList seen;
    FakeFileSystem files;
    files.beforeMove = [&](const QString &path) {
        QVERIFY(journal.open());
        QStringList open;
        for (const JournalStart &start : StartJournal(journal).openStarts().value()) {
            open.append(start.file);
        }
        seen.append(QFileInfo(path).fileName() + u':' + open.join(u','));
    };
    PassSession session(s.folder.dir.path(), s.settings, {files, s.launcher, s.clock});
    s.folder.drop({u"a.txt"_s, u"b.txt"_s});
    (void)session.pass(s.rules);
    seen.sort();
    QCOMPARE(seen.size(), 2);
    for (const QString &move : seen) {
        QVERIFY2(move.endsWith(u":a.txt,b.txt"_s) || move.endsWith(u":b.txt,a.txt"_s), qPrintable(move));
    }
    // Once the programs have ended their starts leave the journal.
    s.launcher.endAll();
    (void)session.follow();
    QVERIFY(StartJournal(journal).openStarts().value().isEmpty());
}

void tst_ProgramStarts::startsLeftByAnEndedProcessAreTakenOnOnce()
{
    Session s;
    // A Fenlow process that was killed left four starts in the journal.
    const QByteArray dead = "testhost~dead";
    const QList<qint64> ids = s.reservedBy(dead, {u"moved.txt"_s, u"notmoved.txt"_s, u"ended.txt"_s, u"lost.txt"_s});
    QCOMPARE(ids.size(), 4);
    for (const char *name : {"moved.txt", "ended.txt", "lost.txt"}) {
        QFile file(s.folder.work + u'/' + QLatin1String(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    DepartedStarts left;
    left.owner = dead;
    left.started = {{ids[2], 501}, {ids[3], 502}};
    ProgramEnd ended;
    ended.id = ids[2];
    ended.processId = 501;
    ended.exitCode = 0;
    left.ends = {ended};
    s.launcher.departedStarts = {left};
    FakeProcessLauncher otherLauncher;
    otherLauncher.ownerName = "testhost~0002";
    otherLauncher.departedStarts = {left};
    otherLauncher.liveOwners = {s.launcher.ownerName};
    PassSession other = s.another(otherLauncher);

    // The first look at start-up: the moved file's program starts, once, and says so; the end
    // the killed process's keeper saw is recorded; the start nobody watches any more ends as
    // unknown; the file that never moved is left to a pass.
    const PassOutcome followed = s.session.follow();
    QCOMPARE(startedFiles(s.launcher), QStringList{u"moved.txt"_s});
    QVERIFY(followed.files().contains(u"moved.txt (再起動後に起動しました)"_s));
    QCOMPARE(followed.report.programsEnded, 2);
    QCOMPARE(followed.report.programsFailed, 1);
    QCOMPARE(followed.report.failures.first().file, u"lost.txt"_s);

    // Another process looking at the same journal afterwards finds nothing left to take on.
    (void)other.follow();
    QVERIFY(otherLauncher.launched.isEmpty());
    const QStringList lines = s.historyLines();
    QCOMPARE(lines.filter(QRegularExpression(u"^ended "_s)).size(), 2);
    QCOMPARE(lines.filter(u"started moved.txt"_s).size(), 1);
    QCOMPARE(s.launcher.recordedEnds.value(dead), QList<qint64>{ids[2]});
    // Its keeper had ended: all it left is settled, and its folder can go. Not so for an owner
    // whose keeper still runs, which may yet write an end.
    QCOMPARE(s.launcher.finishedOwners, QList<QByteArray>{dead});
    DepartedStarts watched;
    watched.owner = "testhost~watched";
    watched.stillWatched = true;
    s.launcher.departedStarts = {watched};
    s.clock.set(QTime(0, 5));
    (void)s.session.pass(s.rules);
    QCOMPARE(s.launcher.finishedOwners, QList<QByteArray>{dead});

    // Its start is now this process's, and closes with its end.
    s.launcher.endAll();
    (void)s.session.follow();
    History journal(s.folder.dir.filePath(History::FileName));
    QVERIFY(journal.open());
    QVERIFY(StartJournal(journal).openStarts().value().isEmpty());
}

void tst_ProgramStarts::crashedPassNeverStartsANamesake()
{
    // Files processed earlier stay in the work folder. New files of the same names arrive, and
    // the pass moving them is killed partway: some were placed, some not yet.
    Session s;
    const QByteArray dead = "testhost~killed";
    const QStringList names{u"old.txt"_s, u"placed.txt"_s, u"inflight.txt"_s, u"never.txt"_s};
    for (const QString &name : names) {
        TestFolders::writeFile(s.folder.work + u'/' + name, "processed before");
    }
    const QList<qint64> ids = s.reservedBy(dead, names);
    QCOMPARE(ids.size(), names.size());
    // placed.txt moved: the new file is in the work folder, as noted. inflight.txt was noted
    // and its rename never came: the old file is still there.
    TestFolders::writeFile(s.folder.work + u"/placed.txt"_s, "new content");
    DepartedStarts left;
    left.owner = dead;
    left.keptPlaced = true;
    left.placed.insert(ids[1], {*s.files.stampOf(s.folder.work, u"placed.txt"_s), s.clock.now()});
    FileStamp inflight = *s.files.stampOf(s.folder.work, u"inflight.txt"_s);
    ++inflight.inode;
    left.placed.insert(ids[2], {inflight, s.clock.now()});
    s.launcher.departedStarts = {left};

    const PassOutcome followed = s.session.follow();
    // Only the file that moved gets its program; no old content runs again.
    QCOMPARE(startedFiles(s.launcher), QStringList{u"placed.txt"_s});
    QCOMPARE(TestFolders::readFile(s.folder.work + u"/placed.txt"_s), QByteArray("new content"));
    // Its move, which the killed pass never wrote, is in the history.
    QCOMPARE(s.historyLines().filter(QRegularExpression(u"^moved "_s)), QStringList{u"moved placed.txt"_s});
    History journal(s.folder.dir.filePath(History::FileName));
    QVERIFY(journal.open());
    QCOMPARE(StartJournal(journal).openStarts().value().size(), 1);
    // Taking it in again writes its move no second time.
    s.launcher.departedStarts = {};
    s.clock.set(QTime(0, 1));
    (void)s.session.pass(s.rules);
    QCOMPARE(s.historyLines().filter(u"moved placed.txt"_s).size(), 1);
    Q_UNUSED(followed);
}

void tst_ProgramStarts::startTakenOnTwiceStillFindsItsFile()
{
    // A process that ended left a.txt placed and unstarted. This one takes it on and queues it
    // behind the limit, then ends too before it starts: the next still starts it, on that file.
    Session s(1);
    s.folder.drop({u"busy.txt"_s});
    (void)s.session.pass(s.rules);
    QCOMPARE(startedFiles(s.launcher), QStringList{u"busy.txt"_s});
    const QByteArray first = "testhost~first";
    TestFolders::writeFile(s.folder.work + u"/a.txt"_s, "to do");
    const QList<qint64> reserved = s.reservedBy(first, {u"a.txt"_s});
    QCOMPARE(reserved.size(), 1);
    const qint64 id = reserved.first();
    DepartedStarts left;
    left.owner = first;
    left.keptPlaced = true;
    left.placed.insert(id, {*s.files.stampOf(s.folder.work, u"a.txt"_s), s.clock.now()});
    s.launcher.departedStarts = {left};
    s.clock.set(QTime(0, 1));
    const PassOutcome taken = s.session.pass(s.rules);
    QCOMPARE(taken.report.programsQueued, 1);
    QVERIFY(s.launcher.placed.contains(id)); // noted as this process's own

    DepartedStarts second;
    second.owner = s.launcher.ownerName;
    second.keptPlaced = true;
    second.placed = s.launcher.placed;
    second.started.insert(s.launcher.orders.first().id, 4242);
    FakeProcessLauncher next;
    next.ownerName = "testhost~next";
    next.departedStarts = {second};
    PassSession third = s.another(next);
    (void)third.follow();
    QCOMPARE(startedFiles(next), QStringList{u"a.txt"_s});
    QCOMPARE(s.historyLines().filter(u"moved a.txt"_s).size(), 1);
}

void tst_ProgramStarts::startsThatCannotBeRecordedMoveNothing_data()
{
    QTest::addColumn<bool>("ownerFails"); // else the note of a placed file fails
    QTest::newRow("the folder of starts cannot be made") << true;
    QTest::newRow("a placed file cannot be noted") << false;
}

void tst_ProgramStarts::startsThatCannotBeRecordedMoveNothing()
{
    QFETCH(bool, ownerFails);
    Session s;
    (ownerFails ? s.launcher.ownerFailure : s.launcher.placingFailure) = u"no room"_s;
    s.folder.drop({u"a.txt"_s, u"b.txt"_s});
    PassOutcome pass = s.session.pass(s.rules);
    // Nothing moves, nothing waits unseen: the operator is told at once, with the reason.
    QCOMPARE(pass.report.filesMoved, 0);
    QCOMPARE(TestFolders::entries(s.folder.search), (QStringList{u"a.txt"_s, u"b.txt"_s}));
    QVERIFY(TestFolders::entries(s.folder.work).isEmpty());
    QVERIFY(s.launcher.launched.isEmpty());
    QCOMPARE(pass.attention, PassOutcome::Attention::Raise);
    QVERIFY2(describe(pass.news).contains(u"no room"_s), qPrintable(describe(pass.news)));
    QVERIFY(s.session.programsIdle());

    // Once the cause is gone the next pass moves and starts as usual.
    s.launcher.ownerFailure.clear();
    s.launcher.placingFailure.clear();
    s.clock.set(QTime(0, 1));
    pass = s.session.pass(s.rules);
    QCOMPARE(pass.report.filesMoved, 2);
    QCOMPARE(s.launcher.launched.size(), 2);
}

void tst_ProgramStarts::endTheHistoryCouldNotTakeIsOfferedAgain()
{
    Session s;
    s.folder.drop({u"a.txt"_s});
    (void)s.session.pass(s.rules);
    // Another program holds the history when the program ends: its end is not lost.
    const QString history = s.folder.dir.filePath(History::FileName);
    TestFolders::execute(history,
                         u"create trigger refuse before insert on history begin "
                         u"select raise(abort, 'held by another program'); end"_s);
    s.launcher.end(0, 3, "printer offline\n");
    PassOutcome followed = s.session.follow();
    QVERIFY(!followed.historyProblem.isEmpty());
    QCOMPARE(s.launcher.recordedEnds.value(s.launcher.ownerName).size(), 0);
    // Its file's namesake is not kept waiting for the history meanwhile.
    s.folder.drop({u"a.txt"_s});
    s.clock.set(QTime(0, 1));
    PassOutcome pass = s.session.pass(s.rules);
    QCOMPARE(pass.report.filesReplaced, 1);

    // Once the history can be written the end is there, with its true code, once.
    TestFolders::execute(history, u"drop trigger refuse"_s);
    s.launcher.endAll();
    followed = s.session.follow();
    QVERIFY(followed.historyProblem.isEmpty());
    QList<HistoryEntry> ends;
    for (const HistoryEntry &entry : s.history()) {
        if (entry.kind == Outcome::Ended) {
            ends.prepend(entry);
        }
    }
    QCOMPARE(ends.size(), 2);
    QCOMPARE(ends[0].end.exitCode, 3);
    QCOMPARE(ends[0].end.output, QByteArray("printer offline\n"));
    History journal(history);
    QVERIFY(journal.open());
    QVERIFY(StartJournal(journal).openStarts().value().isEmpty());
}

void tst_ProgramStarts::endsAreTakenInBeforeNamesAreDecided()
{
    // A one-shot pass started a.txt's program and ended; the program has ended since.
    Session s;
    const QByteArray oneShot = "testhost~oneshot";
    const QList<qint64> reserved = s.reservedBy(oneShot, {u"a.txt"_s});
    QCOMPARE(reserved.size(), 1);
    const qint64 id = reserved.first();
    {
        History journal(s.folder.dir.filePath(History::FileName));
        QVERIFY(journal.open());
        PassReport moved;
        moved.startedAt = s.clock.now();
        moved.events = {{PassEvent::Kind::Moved, s.clock.now(), u"*.txt"_s, u"prog"_s, u"a.txt"_s, 0, id, false, {}}};
        QVERIFY(journal.record(moved, s.folder.search, s.folder.work));
    }
    TestFolders::writeFile(s.folder.work + u"/a.txt"_s, "first");
    DepartedStarts left;
    left.owner = oneShot;
    left.keptPlaced = true;
    left.started.insert(id, 700);
    ProgramEnd end;
    end.id = id;
    end.processId = 700;
    end.exitCode = 0;
    left.ends = {end};
    s.launcher.departedStarts = {left};
    s.folder.drop({u"a.txt"_s});

    // The next pass records that end and, in the same pass, replaces the namesake.
    const PassOutcome pass = s.session.pass(s.rules);
    QCOMPARE(pass.report.filesWaiting, 0);
    QCOMPARE(pass.report.filesReplaced, 1);
    QCOMPARE(pass.report.programsEnded, 1);
    QCOMPARE(s.launcher.launched.size(), 1);
}

void tst_ProgramStarts::lastingShortageIsToldOnce()
{
    Session s;
    s.launcher.transientFailures = 1000;
    s.folder.drop({u"a.txt"_s});
    (void)s.session.pass(s.rules);
    // Tried again ever less often; told once it has lasted a minute, and only once.
    int told = 0;
    for (int second = 1; second <= 300; ++second) {
        s.clock.set(QTime(0, second / 60, second % 60));
        told += int(s.session.follow().report.failures.size());
    }
    QCOMPARE(told, 1);
    QVERIFY(startedFiles(s.launcher).isEmpty());
    QVERIFY(1000 - s.launcher.transientFailures < 30);
}

QTEST_GUILESS_MAIN(tst_ProgramStarts)
#include "tst_programstarts.moc"
