/*
 * Exercises History, HistoryRecorder, StartJournal and MetricsFile against real SQLite files in
 * temporary folders. Most tests build PassReport values with passAt, record them, then read them
 * back through entries or forEachEntry, which return the newest entry first. summary reduces each
 * entry to "kind file" so that comparisons check both content and order. Some tests write tables
 * or rows directly with QSqlDatabase or TestFolders::execute, in the shape of an earlier layout,
 * and then check that open keeps them. Others plant links, FIFOs or foreign files in the folder,
 * let two journal readers compete, or trim and reopen to check the counters behind figures.
 */
#include "engine/history.h"
#include "engine/metricsfile.h"
#include "platform/filenames.h"
#include "support/testfolders.h"

#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// A fixed instant, so that recorded times and the trim(kNoon) cut-off do not depend on the clock
// the tests run under.
const QDateTime kNoon(QDate(2026, 5, 1), QTime(12, 0));

// A pass at time that moved and started name, with one failure for other.
PassReport passAt(const QDateTime &time, const QString &name, const QString &other = {})
{
    PassReport report;
    report.startedAt = time;
    report.events.append(PassEvent::make(PassEvent::Kind::Moved, time, u"*.txt"_s, u"prog"_s, name));
    // Each name gives two entries: Moved at time, and Started 5 ms later with process id 4242.
    // Read newest first, a pass's start therefore comes ahead of its move.
    report.events.append(
        PassEvent::make(PassEvent::Kind::Started, time.addMSecs(5), u"*.txt"_s, u"prog"_s, name, {.processId = 4242}));
    // An empty other adds no failure; a nonempty one adds a Move-step failure whose reason is
    // busy.
    if (!other.isEmpty()) {
        report.failures.append({PassFailure::Step::Move, u"*.txt"_s, other, u"busy"_s, 0, {}});
    }
    return report;
}

// Keeps the order the entries came in, so comparing two lists checks the ordering as well as the
// contents.
QStringList summary(const QList<HistoryEntry> &entries)
{
    QStringList lines;
    for (const HistoryEntry &entry : entries) {
        lines.append(outcomeName(entry.kind) + u' ' + entry.file);
    }
    return lines;
}

} // namespace

// Each slot makes its own QTemporaryDir, so the history file starts absent in every test and no
// state passes between tests.
class tst_History : public QObject {
    Q_OBJECT
private slots:
    void recordsEveryFileNewestFirst();
    void filters_data();
    void filters();
    void namesKeepTheirBytes_data();
    void namesKeepTheirBytes();
    void readsOneEntryAtATime();
    void keepsNinetyDaysAndAtMostItsEntries();
    void failureToWriteIsToldOnce();
    void lastingProblemsAreWrittenOnceWhileTheyLast();
    void problemsOfRulesAndFoldersAreWrittenWhenTheyBeginAndEnd();
    void historyOfAnEarlierVersionKeepsItsEntries();
    void startIsTakenOnByOneProcessOnly();
    void startIdsAreNeverGivenAgain_data();
    void startIdsAreNeverGivenAgain();
    void historyIsFenlowsUsersAlone_data();
    void historyIsFenlowsUsersAlone();
    void figuresCountEachRuleAndOutliveTheEntries();
};

void tst_History::recordsEveryFileNewestFirst()
{
    QTemporaryDir dir;
    History history(dir.filePath(History::FileName));
    QVERIFY(history.open().ok());
    QVERIFY(history.record(passAt(kNoon, u"a.txt"_s), u"/in"_s, u"/work"_s).ok());
    QVERIFY(history.record(passAt(kNoon.addSecs(60), u"b.txt"_s, u"c.txt"_s), u"/in"_s, u"/work"_s).ok());

    const Result<QList<HistoryEntry>> all = history.entries({}, {});
    QVERIFY(all.ok());
    // Trace: pass one gives moved a.txt at noon and started a.txt at noon+5 ms. Pass two, a minute
    // later, gives moved b.txt, started b.txt 5 ms after that, and the failure for c.txt. Newest
    // first, the start of b.txt leads and the move of a.txt comes last.
    QCOMPARE(summary(all.value()),
             (QStringList{"started b.txt", "failed c.txt", "moved b.txt", "started a.txt", "moved a.txt"}));
    const HistoryEntry &started = all.value()[0];
    QCOMPARE(started.processId, 4242);
    QCOMPARE(started.pattern, u"*.txt"_s);
    QCOMPARE(started.command, u"prog"_s);
    // Both folders come from record's arguments, not from the report.
    QCOMPARE(started.searchFolder, u"/in"_s);
    QCOMPARE(started.workFolder, u"/work"_s);
    // The entry keeps the event's own time, 60 s plus 5 ms after noon, not the pass's startedAt.
    QCOMPARE(started.time, kNoon.addSecs(60).addMSecs(5));
    const HistoryEntry &failed = all.value()[1];
    QCOMPARE(failed.step, u"move"_s);
    QVERIFY(failed.reason.contains(u"busy"_s));

    // Another process's history object sees the same file.
    History other(dir.filePath(History::FileName));
    QVERIFY(other.open().ok());
    QCOMPARE(other.entries({}, {}).value().size(), 5);
}

void tst_History::filters_data()
{
    QTest::addColumn<QDateTime>("since");
    QTest::addColumn<QString>("fileText");
    QTest::addColumn<QStringList>("expected");
    // The text matches anywhere in the name, regardless of case: "B.T" finds b.txt but not a.txt.
    QTest::newRow("by name, any case") << QDateTime() << "B.T" << QStringList{"started b.txt", "moved b.txt"};
    // Noon+30 s falls between the two passes, so only the pass at noon+60 s comes back. An empty
    // file text filters nothing.
    QTest::newRow("since a time") << kNoon.addSecs(30) << "" << QStringList{"started b.txt", "moved b.txt"};
    // When nothing matches, the result is an empty list.
    QTest::newRow("nothing matches") << QDateTime() << "zzz" << QStringList{};
}

void tst_History::filters()
{
    QFETCH(QDateTime, since);
    QFETCH(QString, fileText);
    QFETCH(QStringList, expected);
    QTemporaryDir dir;
    History history(dir.filePath(History::FileName));
    QVERIFY(history.open().ok());
    QVERIFY(history.record(passAt(kNoon, u"a.txt"_s), u"/in"_s, u"/work"_s).ok());
    QVERIFY(history.record(passAt(kNoon.addSecs(60), u"b.txt"_s), u"/in"_s, u"/work"_s).ok());
    QCOMPARE(summary(history.entries(since, fileText).value()), expected);
}

void tst_History::namesKeepTheirBytes_data()
{
    QTest::addColumn<QByteArray>("fileText"); // as the operator typed it, as bytes
    QTest::addColumn<QStringList>("expected");
    // "データ.csv" in code page 932, beside a Latin-1 name and a name written by an earlier
    // version as text.
    QTest::newRow("code page 932 bytes") << QByteArray("\x83\x66\x81\x5B\x83\x5E")
                                         << QStringList{u"moved \\x83f\\x81[\\x83^.csv"_s};
    // A lone byte that is not valid text finds only the name that holds it; printable shows that
    // byte as a \xNN escape.
    QTest::newRow("Latin-1 byte") << QByteArray("caf\xE9") << QStringList{u"moved caf\\xE9.txt"_s};
    // ASCII text matches the byte name and the text name alike, and "CSV" matches ".csv"
    // regardless of case.
    QTest::newRow("ASCII, any case") << QByteArray("CSV")
                                     << QStringList{u"moved \\x83f\\x81[\\x83^.csv"_s, u"moved old.csv"_s};
    QTest::newRow("text of an earlier version") << QByteArray("old") << QStringList{u"moved old.csv"_s};
}

void tst_History::namesKeepTheirBytes()
{
    QFETCH(QByteArray, fileText);
    QFETCH(QStringList, expected);
    QTemporaryDir dir;
    History history(dir.filePath(History::FileName));
    QVERIFY(history.open().ok());
    PassReport report;
    report.startedAt = kNoon;
    // Built from raw bytes through FileNames::decode, so the stored names carry bytes that are not
    // valid text.
    for (const QByteArray &name : {QByteArray("\x83\x66\x81\x5B\x83\x5E.csv"), QByteArray("caf\xE9.txt")}) {
        report.events.append(
            {PassEvent::Kind::Moved, kNoon, u"*"_s, u"prog"_s, FileNames::decode(name), 0, 0, false, {}});
    }
    QVERIFY(history.record(report, u"/in"_s, u"/work"_s).ok());
    // Writes a row straight into the table as plain text, bypassing History, the way an earlier
    // layout stored names; the search must find it too.
    TestFolders::execute(dir.filePath(History::FileName),
                         u"insert into history (time, kind, file) values ('2026-05-01T11:00:00.000', 'moved', "
                         u"'old.csv')"_s);

    // The typed bytes go through the same decode as the stored names, so the match compares like
    // with like.
    const QList<HistoryEntry> found = history.entries({}, FileNames::decode(fileText)).value();
    QStringList shown;
    for (const HistoryEntry &entry : found) {
        shown.append(outcomeName(entry.kind) + u' ' + FileNames::printable(entry.file));
        // Decoding a name read back and encoding it again must give the same bytes, so a name that
        // is shown or searched still maps back to its file.
        QCOMPARE(FileNames::encode(FileNames::decode(FileNames::encode(entry.file))), FileNames::encode(entry.file));
    }
    QCOMPARE(shown, expected);
}

void tst_History::readsOneEntryAtATime()
{
    QTemporaryDir dir;
    History history(dir.filePath(History::FileName));
    QVERIFY(history.open().ok());
    // Five passes give ten entries, with f0 the oldest and f4 the newest.
    for (int i = 0; i < 5; ++i) {
        QVERIFY(history.record(passAt(kNoon.addSecs(i), u"f%1.txt"_s.arg(i)), {}, {}).ok());
    }
    QStringList visited;
    // Returning false stops the walk; this visitor returns false after its third entry.
    const auto visit = [&](const HistoryEntry &entry) {
        visited.append(outcomeName(entry.kind) + u' ' + entry.file);
        return visited.size() < 3;
    };
    QVERIFY(history.forEachEntry({}, {}, -1, visit).ok()); // stopped by the visitor
    QCOMPARE(visited, (QStringList{"started f4.txt", "moved f4.txt", "started f3.txt"}));
    visited.clear();
    // With text f1 and a limit of 1, only the newest matching entry, the start of f1.txt, is
    // visited. The -1 above means no limit.
    QVERIFY(history.forEachEntry({}, u"f1"_s, 1, visit).ok()); // at most the limit
    QCOMPARE(visited, QStringList{"started f1.txt"});
}

void tst_History::keepsNinetyDaysAndAtMostItsEntries()
{
    QTemporaryDir dir;
    {
        // The second argument caps the kept entries at 3. The block ends this object's life before
        // the next one opens the file.
        History history(dir.filePath(History::FileName), 3);
        QVERIFY(history.open().ok());
        QVERIFY(history.record(passAt(kNoon.addDays(-100), u"old.txt"_s), {}, {}).ok());
        QVERIFY(history.record(passAt(kNoon.addDays(-80), u"a.txt"_s), {}, {}).ok());
        QVERIFY(history.record(passAt(kNoon.addDays(-1), u"b.txt"_s), {}, {}).ok());
    }
    // Reading never trims: the history window and fenlowctl history only read.
    History history(dir.filePath(History::FileName), 3);
    QVERIFY(history.open().ok());
    // Three passes of two entries each; neither opening nor reading removed any of them.
    QCOMPARE(history.entries({}, {}).value().size(), 6);
    // Trimming: older than 90 days, then all but the last 3 entries.
    QVERIFY(history.trim(kNoon).ok());
    // old.txt, 100 days back, goes first. Of the four entries left only the newest three stay, so
    // moved a.txt goes too.
    QCOMPARE(summary(history.entries({}, {}).value()), (QStringList{"started b.txt", "moved b.txt", "started a.txt"}));

    // Where passes write, the recorder trims when it first opens the history.
    HistoryRecorder recorder(dir.path());
    QVERIFY(recorder.record(passAt(kNoon.addDays(89), u"c.txt"_s), {}, {}).ok());
    // b.txt, 90 days before c.txt, stays, while a.txt, 169 days before it, is gone. The reader
    // sees the recorder's writes without reopening.
    QCOMPARE(summary(history.entries({}, {}).value()),
             (QStringList{"started c.txt", "moved c.txt", "started b.txt", "moved b.txt"}));

    // And as it goes on writing, for as long as it runs: once a minute at most.
    HistoryRecorder running(dir.path(), 3);
    for (int minute = 0; minute < 10; ++minute) {
        QVERIFY(running.record(passAt(kNoon.addDays(89).addSecs(60 * minute), u"r%1.txt"_s.arg(minute)), {}, {}).ok());
        // Trims come at most once a minute, so between two trims the file may hold one pass's two
        // entries beyond the cap of 3.
        QVERIFY(history.entries({}, {}).value().size() <= 3 + 2);
    }
}

void tst_History::failureToWriteIsToldOnce()
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(u"gone"_s); // a program folder that is not there
    HistoryRecorder recorder(folder);
    const Result<> first = recorder.record(passAt(kNoon, u"a.txt"_s), {}, {});
    QVERIFY(!first);
    // The reason names the history file, so the message points at what could not be written.
    QVERIFY(first.reason().contains(History::FileName));
    // Only the first failure in a run of failures counts as news; the second failed record stays
    // quiet.
    QVERIFY(recorder.failureIsNews());
    QVERIFY(!recorder.record(passAt(kNoon, u"b.txt"_s), {}, {}));
    QVERIFY(!recorder.failureIsNews()); // told already

    // Once it can be written again, a later failure is told again.
    QVERIFY(QDir().mkpath(folder));
    // The folder now exists, so the history file can be made and this record succeeds.
    QVERIFY(recorder.record(passAt(kNoon, u"c.txt"_s), {}, {}));
    History written(folder + u"/"_s + History::FileName);
    QVERIFY(written.open().ok());
    // Only c.txt appears: the passes that failed to write were not held back and written later.
    QCOMPARE(summary(written.entries({}, {}).value()), (QStringList{"started c.txt", "moved c.txt"}));
}

void tst_History::lastingProblemsAreWrittenOnceWhileTheyLast()
{
    // 3,000 planted names make the same problem, and a file held open waits, pass after pass.
    QTemporaryDir dir;
    HistoryRecorder recorder(dir.path());
    // Every pass repeats the same 3,000 leftover reasons and the same wait for held.txt; only the
    // name of the moved file changes each minute.
    const auto passWith = [](const QDateTime &time, int planted, bool waiting) {
        PassReport report = passAt(time, u"real%1.txt"_s.arg(time.time().minute()));
        for (int i = 0; i < planted; ++i) {
            report.failures.append(
                {PassFailure::Step::Leftover, {}, {}, u"planted %1 cannot be put back"_s.arg(i), 0, {}});
        }
        if (waiting) {
            report.events.append(PassEvent::make(PassEvent::Kind::Waiting, time, u"*.txt"_s, u"prog"_s, u"held.txt"_s));
        }
        return report;
    };
    for (int minute = 0; minute < 5; ++minute) {
        QVERIFY(recorder.record(passWith(kNoon.addSecs(60 * minute), 3000, true), {}, {}).ok());
    }
    History history(dir.filePath(History::FileName));
    QVERIFY(history.open().ok());
    const auto count = [&](Outcome kind) {
        int found = 0;
        for (const HistoryEntry &entry : history.entries({}, {}).value()) {
            found += entry.kind == kind ? 1 : 0;
        }
        return found;
    };
    // Each once while it lasts; the files that really moved, every time.
    QCOMPARE(count(Outcome::Failed), 3000);
    QCOMPARE(count(Outcome::Waiting), 1);
    QCOMPARE(count(Outcome::Moved), 5);
    // Gone for a pass and back: written again.
    QVERIFY(recorder.record(passWith(kNoon.addSecs(300), 0, false), {}, {}).ok());
    QVERIFY(recorder.record(passWith(kNoon.addSecs(360), 1, true), {}, {}).ok());
    QCOMPARE(count(Outcome::Failed), 3001);
    QCOMPARE(count(Outcome::Waiting), 2);
}

void tst_History::problemsOfRulesAndFoldersAreWrittenWhenTheyBeginAndEnd()
{
    QTemporaryDir dir;
    HistoryRecorder recorder(dir.path());
    const auto passAtMinute = [](int minute, bool programMissing, bool foldersMissing) {
        PassReport report;
        report.startedAt = kNoon.addSecs(60 * minute);
        if (programMissing) {
            // A rule failure carries its pattern and, in the last field, its command line; the
            // folder failure below carries neither.
            report.failures.append({PassFailure::Step::Rule,
                                    u"*.csv"_s,
                                    {},
                                    u"/opt/import が見つかりません"_s,
                                    2,
                                    {},
                                    u"/opt/import -q"_s});
        }
        if (foldersMissing) {
            report.failures.append({PassFailure::Step::Folders, {}, {}, u"検索フォルダを読めません"_s, 0, {}});
        }
        return report;
    };
    // Minutes 0-2 the program is missing, minutes 1-3 the folder too; then nothing.
    for (int minute = 0; minute < 6; ++minute) {
        QVERIFY(recorder.record(passAtMinute(minute, minute <= 2, minute >= 1 && minute <= 3), {}, {}).ok());
    }
    History history(dir.filePath(History::FileName));
    QVERIFY(history.open().ok());
    QStringList lines;
    for (const HistoryEntry &entry : history.entries({}, {}).value()) {
        // Prepending turns the newest-first list into oldest first, so the lines read in the order
        // things happened.
        lines.prepend(
            u"%1 %2 %3 %4"_s.arg(entry.time.toString(u"mm"_s), outcomeName(entry.kind), entry.pattern, entry.command));
    }
    // Each problem is written as failed when it begins. It is written as resolved, with the same
    // pattern and command, at the first pass without it: minute 3 for the rule and minute 4 for
    // the folders. Folder entries have both fields empty, hence the double space.
    QCOMPARE(lines,
             (QStringList{u"00 failed *.csv /opt/import -q"_s, u"01 failed  "_s, u"03 resolved *.csv /opt/import -q"_s,
                          u"04 resolved  "_s}));
}

void tst_History::historyOfAnEarlierVersionKeepsItsEntries()
{
    // A history written before the programs' ends were kept: its entries stay, and ends go in.
    QTemporaryDir dir;
    const QString path = dir.filePath(History::FileName);
    {
        // Builds the older table by hand, without the columns that hold how a program ended.
        QSqlDatabase db = QSqlDatabase::addDatabase(u"QSQLITE"_s, u"earlier"_s);
        db.setDatabaseName(path);
        QVERIFY(db.open());
        QSqlQuery query(db);
        QVERIFY(query.exec(u"create table history (id integer primary key, time text not null, kind text not null, "
                           u"pattern text, command text, file text, search text, work text, pid integer, step text, "
                           u"reason text)"_s));
        QVERIFY(query.exec(u"insert into history (time, kind, pattern, file) values "
                           u"('2026-01-15T11:00:00.000', 'moved', '*.txt', 'old.txt')"_s));
        db.close();
    }
    // The named connection is removed only after db has gone out of scope, as Qt requires;
    // otherwise Qt warns that the connection is still in use.
    QSqlDatabase::removeDatabase(u"earlier"_s);
    History history(path);
    // Opening must bring the table up to the current layout without dropping the old row.
    QVERIFY(history.open().ok());
    PassReport report;
    report.startedAt = kNoon;
    ProgramEnd end;
    end.exitCode = 3;
    end.seconds = 1.5;
    end.output = "bad\n";
    report.events.append(PassEvent::make(PassEvent::Kind::Ended, kNoon, u"*.txt"_s, u"prog"_s, u"new.txt"_s,
                                         {.processId = 42, .ended = std::make_shared<const ProgramEnd>(end)}));
    QVERIFY(history.record(report, u"/in"_s, u"/work"_s).ok());
    const QList<HistoryEntry> entries = history.entries({}, {}).value();
    QCOMPARE(entries.size(), 2);
    // The new entry, at noon, is newer than the old row and comes first, with its end read back
    // whole.
    QCOMPARE(entries[0].end.exitCode, 3);
    QCOMPARE(entries[0].end.output, QByteArray("bad\n"));
    QCOMPARE(entries[0].end.seconds, 1.5);
    QCOMPARE(entries[1].file, u"old.txt"_s);
    // The old row, written without the end columns, reads back with no exit code.
    QVERIFY(!entries[1].end.exitCode);
    // The fourth argument true keeps failures only: the end with code 3 counts, the old move does
    // not.
    QCOMPARE(history.entries({}, {}, -1, true).value().size(), 1); // failures only
}

void tst_History::startIsTakenOnByOneProcessOnly()
{
    QTemporaryDir dir;
    History first(dir.filePath(History::FileName));
    History second(dir.filePath(History::FileName));
    QVERIFY(first.open().ok() && second.open().ok());
    // Reserves one start per file under owner host~dead; the returned ids name those starts.
    const QList<qint64> ids
        = StartJournal(first)
              .reserveStarts("host~dead", u"*.txt"_s, u"prog"_s, {u"a.txt"_s, u"b.txt"_s}, u"/in"_s, u"/work"_s, kNoon)
              .value();
    QCOMPARE(ids.size(), 2);
    // Both read the journal, then both try to take the starts: only the first gets them.
    const QList<JournalStart> read = StartJournal(second).openStarts().value();
    // first adopts from a fresh read and gets every reserved id.
    QCOMPARE(StartJournal(first).adoptStarts("host~one", StartJournal(first).openStarts().value()).value(), ids);
    // Adopting from the out-of-date list yields no ids, so each start ends up with one owner.
    QVERIFY(StartJournal(second).adoptStarts("host~two", read).value().isEmpty());
    // Given a work folder, openStarts returns only the starts recorded for it; the new owner is
    // visible through the other History.
    QCOMPARE(StartJournal(second).openStarts(u"/work"_s).value().first().owner, QByteArray("host~one"));
    QVERIFY(StartJournal(second).openStarts(u"/elsewhere"_s).value().isEmpty());
    QVERIFY(StartJournal(first).dropStarts(ids).ok());
    QVERIFY(StartJournal(first).openStarts().value().isEmpty());
}

void tst_History::startIdsAreNeverGivenAgain_data()
{
    QTest::addColumn<bool>("earlierJournal");
    QTest::newRow("new journal") << false;
    QTest::newRow("journal of an earlier version") << true;
}

void tst_History::startIdsAreNeverGivenAgain()
{
    // An id names a start's records in the folder of starts: given again after the start ended,
    // a later Fenlow would read the earlier start's records as the new one's.
    QFETCH(bool, earlierJournal);
    QTemporaryDir dir;
    const QString path = dir.filePath(History::FileName);
    if (earlierJournal) {
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(u"QSQLITE"_s, u"earlier"_s);
            db.setDatabaseName(path);
            QVERIFY(db.open());
            QSqlQuery query(db);
            // The earlier table declares id as a plain integer primary key. Under that, SQLite may
            // give the largest id out again once its row is deleted, so this case makes open deal
            // with such a journal.
            QVERIFY(query.exec(u"create table starts (id integer primary key, owner blob not null, time text not null, "
                               u"pattern text, command text, file blob, search text, work text)"_s));
            QVERIFY(query.exec(
                u"insert into starts (id, owner, time, pattern, command, file, search, work) values "
                u"(7, 'host~old', '2026-01-15T11:00:00.000', '*.txt', 'prog', 'open.txt', '/in', '/work')"_s));
            db.close();
        }
        QSqlDatabase::removeDatabase(u"earlier"_s);
    }
    History history(path);
    QVERIFY(history.open().ok());
    // An open start from the earlier journal survives opening, with its id and file intact.
    const QList<JournalStart> kept = StartJournal(history).openStarts().value();
    QCOMPARE(kept.size(), earlierJournal ? 1 : 0);
    if (earlierJournal) {
        QCOMPARE(kept.first().id, 7);
        QCOMPARE(kept.first().file, u"open.txt"_s);
    }
    const qint64 first = StartJournal(history)
                             .reserveStarts("host~a", u"*.txt"_s, u"prog"_s, {u"a.txt"_s}, u"/in"_s, u"/work"_s, kNoon)
                             .value()
                             .first();
    // Dropping the only reserved start leaves its id the largest ever given; the next reserve must
    // still go above it.
    QVERIFY(StartJournal(history).dropStarts({first}).ok());
    const qint64 second = StartJournal(history)
                              .reserveStarts("host~a", u"*.txt"_s, u"prog"_s, {u"a.txt"_s}, u"/in"_s, u"/work"_s, kNoon)
                              .value()
                              .first();
    QVERIFY2(second > first, qPrintable(u"%1 after %2"_s.arg(second).arg(first)));
    History again(path); // opened again, nothing is made anew twice
    QVERIFY(again.open().ok());
    // One open start from the second reserve, plus the kept start with id 7 when the journal is
    // the earlier one; reopening neither duplicates rows nor drops them.
    QCOMPARE(StartJournal(again).openStarts().value().size(), earlierJournal ? 2 : 1);
}

void tst_History::historyIsFenlowsUsersAlone_data()
{
    // What another user who can make names in the program folder leaves there first.
    QTest::addColumn<QString>("planted"); // FenlowHistory.db or its -journal
    QTest::addColumn<QString>("as"); // "link", "fifo", "foreign", "group-writable"
    QTest::addColumn<bool>("used");
    QTest::newRow("history as a link") << History::FileName << u"link"_s << false;
    QTest::newRow("journal as a link") << History::FileName + u"-journal"_s << u"link"_s << false;
    QTest::newRow("history as a FIFO") << History::FileName << u"fifo"_s << false;
    // This row needs root to hand the file to another user, and is skipped otherwise.
    QTest::newRow("another user's history") << History::FileName << u"foreign"_s << false;
    // A history file of our own that group and others may write is taken over rather than refused,
    // and its mode is tightened.
    QTest::newRow("a history of ours others may write") << History::FileName << u"group-writable"_s << true;
}

void tst_History::historyIsFenlowsUsersAlone()
{
    QFETCH(QString, planted);
    QFETCH(QString, as);
    QFETCH(bool, used);
    QTemporaryDir dir;
    // The file that planted links point at; its contents must be unchanged whatever open does.
    const QString victim = dir.filePath(u"root-only"_s);
    TestFolders::writeFile(victim, "secret");
    const QByteArray path = QFile::encodeName(dir.filePath(planted));
    if (as == u"link"_s) {
        QVERIFY(QFile::link(victim, dir.filePath(planted)));
    } else if (as == u"fifo"_s) {
        QCOMPARE(::mkfifo(path.constData(), 0666), 0);
    } else {
        TestFolders::writeFile(dir.filePath(planted), {});
        // 0666 leaves the planted file writable by everyone; for the group-writable row this is
        // the state open must tighten.
        QCOMPARE(::chmod(path.constData(), 0666), 0);
        if (as == u"foreign"_s) {
            // Only root can change a file's owner, so without it the row is skipped.
            if (::geteuid() != 0) {
                QSKIP("only root can give a file to another user");
            }
            QCOMPARE(::chown(path.constData(), 65534, 65534), 0);
        }
    }
    History history(dir.filePath(History::FileName));
    const Result<> opened = history.open();
    QCOMPARE(opened.ok(), used);
    QCOMPARE(TestFolders::readFile(victim), QByteArray("secret"));
    if (!used) {
        // A refusal names the planted path, whether history or journal, so it can be found and
        // removed.
        QVERIFY2(opened.reason().contains(planted), qPrintable(opened.reason()));
        return;
    }
    QVERIFY(history.record(passAt(kNoon, u"a.txt"_s), u"/in"_s, u"/work"_s).ok());
    // Nobody else may write it now, and the journal stays ours between transactions.
    struct stat info { };
    QCOMPARE(::stat(path.constData(), &info), 0);
    // 022 covers the group and other write bits; both must be clear after a pass is recorded.
    QCOMPARE(info.st_mode & 022, 0u);
    QCOMPARE(::lstat(QFile::encodeName(dir.filePath(History::FileName + u"-journal"_s)).constData(), &info), 0);
    // lstat rather than stat, so a link in the journal's place would fail S_ISREG. The journal
    // must be a regular file owned by this process's effective user.
    QVERIFY(S_ISREG(info.st_mode) && info.st_uid == ::geteuid());
}

void tst_History::figuresCountEachRuleAndOutliveTheEntries()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(History::FileName);
    {
        History history(path);
        QVERIFY(history.open().ok());
        // Two passes on *.txt give two moves and two starts. The Move failure for busy.txt is not
        // a program failure.
        QVERIFY(history.record(passAt(kNoon, u"a.txt"_s, u"busy.txt"_s), u"/in"_s, u"/work"_s).ok());
        QVERIFY(history.record(passAt(kNoon.addSecs(60), u"b.txt"_s), u"/in"_s, u"/work"_s).ok());
        // A rule whose pattern must be quoted: one program that could not start, one that failed,
        // one that ended well.
        const QString odd = u"a\"b\\c*"_s;
        PassReport report;
        report.startedAt = kNoon.addSecs(120);
        // One Launch failure and two ends, with codes 3 and 0. The expected figures count the
        // launch failure and code 3 as failed, do not count code 0, and count none of them as a
        // start or a move.
        report.failures.append({PassFailure::Step::Launch, odd, u"x.dat"_s, u"no such program"_s, 0, {}});
        for (const int code : {3, 0}) {
            ProgramEnd end;
            end.exitCode = code;
            report.events.append(PassEvent::make(PassEvent::Kind::Ended, report.startedAt, odd, u"prog"_s, u"y.dat"_s,
                                                 {.ended = std::make_shared<const ProgramEnd>(end)}));
        }
        QVERIFY(history.record(report, u"/in"_s, u"/work"_s).ok());
        // The gauges below read 2 running, 1 queued, the last pass at noon+120 s and 1 problem,
        // matching these standing values.
        QVERIFY(history.setStanding({{}, 2, 1, kNoon.addSecs(120), 1}).ok());
        // Trimming takes every entry, never the counters.
        QVERIFY(history.trim(kNoon.addDays(History::KeptDays + 10)).ok());
        QVERIFY(history.entries({}, {}).value().isEmpty());
    }
    History reopened(path); // as after a restart
    QVERIFY(reopened.open().ok());
    const Result<Figures> figures = reopened.figures();
    QVERIFY(figures.ok());
    // Pattern labels are escaped for the text format: the quote and the backslash in a"b\c* each
    // gain a backslash.
    QCOMPARE(MetricsFile::text(figures.value()),
             QByteArray("# HELP fenlow_files_moved_total Files moved into the work folder, by rule pattern.\n"
                        "# TYPE fenlow_files_moved_total counter\n"
                        "fenlow_files_moved_total{pattern=\"*.txt\"} 2\n"
                        "fenlow_files_moved_total{pattern=\"a\\\"b\\\\c*\"} 0\n"
                        "# HELP fenlow_programs_started_total Programs started, by rule pattern.\n"
                        "# TYPE fenlow_programs_started_total counter\n"
                        "fenlow_programs_started_total{pattern=\"*.txt\"} 2\n"
                        "fenlow_programs_started_total{pattern=\"a\\\"b\\\\c*\"} 0\n"
                        "# HELP fenlow_programs_failed_total Programs that ended badly or could not start, by rule "
                        "pattern.\n"
                        "# TYPE fenlow_programs_failed_total counter\n"
                        "fenlow_programs_failed_total{pattern=\"*.txt\"} 0\n"
                        "fenlow_programs_failed_total{pattern=\"a\\\"b\\\\c*\"} 2\n"
                        "# HELP fenlow_programs_running Programs running now.\n"
                        "# TYPE fenlow_programs_running gauge\n"
                        "fenlow_programs_running 2\n"
                        "# HELP fenlow_programs_queued Starts waiting for a running program to end.\n"
                        "# TYPE fenlow_programs_queued gauge\n"
                        "fenlow_programs_queued 1\n"
                        "# HELP fenlow_last_pass_timestamp_seconds When the last pass began, in seconds since the "
                        "epoch (0: none yet).\n"
                        "# TYPE fenlow_last_pass_timestamp_seconds gauge\n"
                        "fenlow_last_pass_timestamp_seconds "
                        + QByteArray::number(kNoon.addSecs(120).toSecsSinceEpoch())
                        + "\n"
                          "# HELP fenlow_problems Problems of folders, rules or files that the last pass met.\n"
                          "# TYPE fenlow_problems gauge\n"
                          "fenlow_problems 1\n"));
    // Written whole or not at all.
    const QString metrics = dir.filePath(u"fenlow.prom"_s);
    QVERIFY(MetricsFile::write(metrics, figures.value()).ok());
    // The written file matches text() byte for byte.
    QCOMPARE(TestFolders::readFile(metrics), MetricsFile::text(figures.value()));
    const Result<> nowhere = MetricsFile::write(dir.filePath(u"missing/fenlow.prom"_s), figures.value());
    // A folder that is not there makes the write fail, with the path in the reason.
    QVERIFY(!nowhere && nowhere.reason().contains(u"missing/fenlow.prom"_s));
}

QTEST_GUILESS_MAIN(tst_History)
#include "tst_history.moc"
