/*
 * Exercises RuleStore, a cursor over the FileList rules of an SQLite file, against a fresh
 * four-row database that init builds before every test. Each test opens one or two stores on that
 * file. It moves the cursor and edits, adds or deletes rows, then compares the store's cached rows
 * with what readRules reads straight from the file. Edits wait in the store's copy until the
 * cursor leaves the row or UpdateBatch runs, while Delete writes at once. Two stores on one file
 * show that a stale copy never overwrites another store's write. AbsolutePosition counts rows from
 * 1, while moveTo and valueAt take 0-based indexes.
 */
#include "engine/rulestore.h"
#include "support/programfolderfixture.h"
#include "support/testfolders.h"

#include <QDir>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

using TestFolders::readRules;

namespace {

// The store's whole cursor as (FileName, BatFile) rows; the cursor ends past the last row.
Rules walk(RuleStore &store)
{
    Rules rows;
    // MoveFirst fails on an empty cursor, so an empty store returns before the loop. The moves'
    // Results are dropped because Eof alone ends the loop.
    if (store.RecordCount() == 0) {
        return rows;
    }
    for ((void)store.MoveFirst(); !store.Eof(); (void)store.MoveNext()) {
        rows.append({store.value(RuleStore::FileName), store.value(RuleStore::BatFile)});
    }
    return rows;
}

bool sameRules(const Rules &actual, const Rules &expected)
{
    // Two cells match only if both are Null or both are not, and their text is equal. So a Null
    // pattern never equals an empty string, while a value read back as another QVariant type still
    // matches on its text.
    if (actual.size() != expected.size()) {
        return false;
    }
    for (qsizetype i = 0; i < actual.size(); ++i) {
        const auto same = [](const QVariant &a, const QVariant &b) {
            return a.isNull() == b.isNull() && a.toString() == b.toString();
        };
        if (!same(actual[i].first, expected[i].first) || !same(actual[i].second, expected[i].second)) {
            return false;
        }
    }
    return true;
}

template <typename T> QString failureOf(const Result<T> &result)
{
    // Gives the failure's reason, or an empty string on success, so tests check for a failure with
    // !failureOf(...).isEmpty().
    return result ? QString() : result.reason();
}

} // namespace

class tst_RuleStore : public QObject {
    Q_OBJECT
private slots:
    void init();
    void opensAllRulesInFileNameOrder();
    void cursorPositions();
    void emptyTable();
    void openFailureLeavesAnEmptyStore_data();
    void openFailureLeavesAnEmptyStore();
    void findsTheDatabaseInTheCurrentDirectory();
    void editIsWrittenWhenTheCursorLeavesTheRow();
    void updateBatchWritesEveryPendingRow();
    void writeLosesToAnotherStore_data();
    void writeLosesToAnotherStore();
    void deleteIsWrittenAtOnce_data();
    void deleteIsWrittenAtOnce();
    void deleteOfARowAnotherStoreDeletedFails();
    void newRowIsWrittenWhenLeft();
    void newRowOnAnEmptyTable();
    void refreshSeesOtherStoresChanges();
    void notifications();
    void identifiedQuery_data();
    void identifiedQuery();

private:
    // A new temporary folder for each test, so every test starts from the same four rows and none
    // sees another test's writes.
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_path;
};

void tst_RuleStore::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    m_path = m_dir->filePath(u"AttFile.mdb"_s);
    // Rows go in as b, a, Null, c. readRules returns them in that order (index 0 is b*.txt, 1 is
    // a*.txt, 2 is the Null pattern, 3 is c*.txt), while the store sorts them by FileName: Null,
    // a, b, c.
    TestFolders::createRuleDatabase(m_path,
                                    {{text("b*.txt"), text("prog-b")},
                                     {text("a*.txt"), text("prog-a")},
                                     {kNull, text("prog-null")},
                                     {text("c*.txt"), kNull}});
}

void tst_RuleStore::opensAllRulesInFileNameOrder()
{
    RuleStore store(m_path);
    store.Open();
    QVERIFY(store.isOpen());
    // Open puts the cursor on the first row, and the Null pattern sorts before every text.
    QCOMPARE(store.AbsolutePosition(), 1);
    QVERIFY(store.value(RuleStore::FileName).isNull());
    QVERIFY(sameRules(walk(store),
                      {{kNull, text("prog-null")},
                       {text("a*.txt"), text("prog-a")},
                       {text("b*.txt"), text("prog-b")},
                       {text("c*.txt"), kNull}}));
    // walk left the cursor past the end; MoveLast returns to c*.txt, whose BatFile is Null.
    QVERIFY(store.MoveLast());
    QVERIFY(store.Fields(u"BatFile"_s).value().isNull());
    QCOMPARE(store.Fields(u"FileName"_s).value().toString(), u"c*.txt"_s);
}

void tst_RuleStore::cursorPositions()
{
    RuleStore store(m_path);
    store.Open();
    QVERIFY(!store.BOF());
    QVERIFY(store.MoveLast());
    QCOMPARE(store.AbsolutePosition(), 4);
    // Moving past the last row succeeds once and lands on Eof; a second MoveNext fails, and so
    // does any field read there.
    QVERIFY(store.MoveNext());
    QVERIFY(store.Eof());
    QCOMPARE(store.AbsolutePosition(), RuleStore::adPosEOF);
    QVERIFY(!failureOf(store.MoveNext()).isEmpty());
    QVERIFY(!failureOf(store.Fields(u"FileName"_s)).isEmpty());
    QVERIFY(store.MovePrevious());
    QCOMPARE(store.AbsolutePosition(), 4);
    QVERIFY(store.MoveFirst());
    // Stepping before the first row works the same way: BOF succeeds once, and a further
    // MovePrevious fails.
    QVERIFY(store.MovePrevious());
    QVERIFY(store.BOF());
    QCOMPARE(store.AbsolutePosition(), RuleStore::adPosBOF);
    QVERIFY(!failureOf(store.MovePrevious()).isEmpty());
    QVERIFY(store.MoveNext());
    QCOMPARE(store.AbsolutePosition(), 1);
    // moveTo takes a 0-based index, so moveTo(2) is the third row, position 3. moveTo(4), one past
    // the last of four rows, is Eof, and moveTo(5) fails.
    QVERIFY(store.moveTo(2));
    QCOMPARE(store.AbsolutePosition(), 3);
    QVERIFY(store.moveTo(4));
    QVERIFY(store.Eof());
    QVERIFY(!failureOf(store.moveTo(5)).isEmpty());
}

void tst_RuleStore::emptyTable()
{
    TestFolders::execute(m_path, u"delete from FileList"_s);
    RuleStore store(m_path);
    QSignalSpy errors(&store, &RuleStore::Error);
    store.Open();
    // An empty table opens without an error: there is no Error signal, BOF and Eof both hold, and
    // there is no position.
    QVERIFY(errors.isEmpty());
    QVERIFY(store.Eof());
    QVERIFY(store.BOF());
    QCOMPARE(store.AbsolutePosition(), RuleStore::adPosUnknown);
    QVERIFY(!failureOf(store.MoveLast()).isEmpty());
    QVERIFY(!failureOf(store.MoveFirst()).isEmpty());
    QVERIFY(!failureOf(store.Delete()).isEmpty());
}

void tst_RuleStore::openFailureLeavesAnEmptyStore_data()
{
    QTest::addColumn<QString>("setUp");
    QTest::newRow("no database") << "missing";
    QTest::newRow("not a database") << "garbage";
    QTest::newRow("no table") << "no table";
    QTest::newRow("a folder of that name") << "folder";
}

void tst_RuleStore::openFailureLeavesAnEmptyStore()
{
    QFETCH(QString, setUp);
    QFile::remove(m_path);
    // Each setup breaks Open in its own way. missing leaves the file removed, garbage writes 4096
    // bytes that are not a database, no table makes a database without FileList, and folder puts a
    // directory at the path.
    if (setUp == "garbage") {
        TestFolders::writeFile(m_path, QByteArray(4096, '\x01'));
    } else if (setUp == "no table") {
        TestFolders::execute(m_path, u"create table Other (x)"_s);
    } else if (setUp == "folder") {
        QDir().mkpath(m_path);
    }
    RuleStore store(m_path);
    QSignalSpy errors(&store, &RuleStore::Error);
    store.Open();
    // Every failure is reported by exactly one Error carrying text. The store then behaves as an
    // empty closed one: no rows, Eof, and moves and AddNew fail.
    QCOMPARE(errors.size(), 1);
    QVERIFY(!errors[0][0].toString().isEmpty());
    QVERIFY(!store.isOpen());
    QCOMPARE(store.RecordCount(), 0);
    QVERIFY(store.Eof());
    QVERIFY(!failureOf(store.MoveFirst()).isEmpty());
    QVERIFY(!failureOf(store.AddNew()).isEmpty());
    if (setUp == "missing") {
        QVERIFY(!QFile::exists(m_path)); // never created
    }
}

void tst_RuleStore::findsTheDatabaseInTheCurrentDirectory()
{
    const QString previous = QDir::currentPath();
    QDir::setCurrent(m_dir->path());
    // Given no path, the store finds AttFile.mdb, the name init gives the file, in the current
    // directory.
    RuleStore store;
    store.Open();
    // The working directory is restored before the check, because a failing QCOMPARE returns at
    // once and would leave later tests in the temporary folder.
    QDir::setCurrent(previous);
    QCOMPARE(store.RecordCount(), 4);
}

void tst_RuleStore::editIsWrittenWhenTheCursorLeavesTheRow()
{
    RuleStore store(m_path);
    store.Open();
    QVERIFY(store.moveTo(1)); // a*.txt
    QVERIFY(store.setValue(RuleStore::BatFile, text("prog-a2")));
    // setValue changes only the store's copy. The file keeps prog-a until MoveNext leaves the row
    // and writes it.
    QCOMPARE(store.value(RuleStore::BatFile).toString(), u"prog-a2"_s);
    QCOMPARE(readRules(m_path)[1].second.toString(), u"prog-a"_s);
    QVERIFY(store.MoveNext());
    QCOMPARE(readRules(m_path)[1].second.toString(), u"prog-a2"_s);

    // A Null pattern can be found again and written.
    QVERIFY(store.MoveFirst());
    QVERIFY(store.setValue(RuleStore::FileName, text("n*.txt")));
    QVERIFY(store.setValue(RuleStore::BatFile, kNull));
    QVERIFY(store.MoveLast());
    // readRules keeps insertion order, so the renamed row stays at index 2 even though n*.txt
    // would sort last.
    QCOMPARE(readRules(m_path)[2].first.toString(), u"n*.txt"_s);
    QVERIFY(readRules(m_path)[2].second.isNull());
}

void tst_RuleStore::updateBatchWritesEveryPendingRow()
{
    RuleStore store(m_path);
    store.Open();
    QVERIFY(store.moveTo(1));
    QVERIFY(store.setValue(RuleStore::BatFile, text("x")));
    QVERIFY(store.moveTo(2)); // leaving writes a*.txt
    QVERIFY(store.setValue(RuleStore::BatFile, text("y")));
    // UpdateBatch writes the b*.txt row the cursor still stands on without moving. That row is
    // readRules index 0, a*.txt is index 1, and the position stays 3.
    QVERIFY(store.UpdateBatch());
    QCOMPARE(readRules(m_path)[0].second.toString(), u"y"_s);
    QCOMPARE(readRules(m_path)[1].second.toString(), u"x"_s);
    QCOMPARE(store.AbsolutePosition(), 3);
}

void tst_RuleStore::writeLosesToAnotherStore_data()
{
    QTest::addColumn<bool>("otherDeletes");
    QTest::newRow("other store changed the row") << false;
    QTest::newRow("other store deleted the row") << true;
}

void tst_RuleStore::writeLosesToAnotherStore()
{
    QFETCH(bool, otherDeletes);
    RuleStore mine(m_path);
    RuleStore other(m_path);
    mine.Open();
    other.Open();
    QVERIFY(other.moveTo(1));
    // other commits its change or deletion of a*.txt first, while mine read that row earlier and
    // still holds the old copy.
    if (otherDeletes) {
        QVERIFY(other.Delete());
    } else {
        QVERIFY(other.setValue(RuleStore::BatFile, text("theirs")));
        QVERIFY(other.UpdateBatch());
    }
    const Rules before = readRules(m_path);

    QVERIFY(mine.moveTo(1));
    QVERIFY(mine.setValue(RuleStore::BatFile, text("mine")));
    // The stale edit is refused rather than overwriting other's write.
    QVERIFY(!failureOf(mine.UpdateBatch()).isEmpty());

    // The spy starts after UpdateBatch, so it counts only the report from leaving the row with the
    // refused edit still pending.
    QSignalSpy errors(&mine, &RuleStore::Error);
    QVERIFY(mine.MoveNext());
    QCOMPARE(errors.size(), 1);
    QVERIFY(!errors[0][0].toString().isEmpty());
    // The table refuses the same write every time: reported once, not at every visit.
    QVERIFY(mine.MovePrevious());
    QVERIFY(mine.MoveNext());
    QCOMPARE(errors.size(), 1);
    // The file still equals the snapshot taken before mine edited.
    QVERIFY(sameRules(readRules(m_path), before));
    // Nothing typed is lost: the copy still holds it.
    QCOMPARE(mine.valueAt(1, RuleStore::BatFile).toString(), u"mine"_s);
}

void tst_RuleStore::deleteIsWrittenAtOnce_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("rowsLeft");
    QTest::addColumn<int>("positionAfterMoveNext"); // then MoveLast when at the end
    QTest::addColumn<bool>("viewMovesCursor"); // as a grid moves its current row off a removed one
    // Index 1 is a*.txt; after the delete, MoveNext finds b*.txt at position 2. Index 3 is c*.txt,
    // the last row; after it, MoveNext reaches Eof and MoveLast lands on position 3 of the three
    // rows left.
    QTest::newRow("middle") << 1 << 3 << 2 << false;
    QTest::newRow("last") << 3 << 3 << 3 << false;
    QTest::newRow("middle, a view moves the cursor meanwhile") << 1 << 3 << 2 << true;
    QTest::newRow("last, a view moves the cursor meanwhile") << 3 << 3 << 3 << true;
}

void tst_RuleStore::deleteIsWrittenAtOnce()
{
    QFETCH(int, row);
    QFETCH(int, rowsLeft);
    QFETCH(int, positionAfterMoveNext);
    QFETCH(bool, viewMovesCursor);
    RuleStore store(m_path);
    store.Open();
    QVERIFY(store.moveTo(row));
    const QString deleted = store.value(RuleStore::FileName).toString();
    // For the last row this index is past the end. The value is only compared when MoveNext does
    // not reach Eof.
    const QString following = store.valueAt(row + 1, RuleStore::FileName).toString();
    if (viewMovesCursor) {
        // The slot moves the cursor off the row while Delete is running, and the checks below
        // expect the same outcome as without it.
        connect(&store, &RuleStore::rowAboutToBeRemoved, &store,
                [&](int removed) { QVERIFY(store.moveTo(removed + 1)); });
    }
    QVERIFY(store.Delete());
    for (int i = 0; i < store.RecordCount(); ++i) {
        QVERIFY(store.valueAt(i, RuleStore::FileName).toString() != deleted);
    }
    QCOMPARE(readRules(m_path).size(), rowsLeft);
    QCOMPARE(store.RecordCount(), rowsLeft);
    QVERIFY(!store.Eof());
    // After Delete the cursor stands on no row until the next move: it is not at Eof, its position
    // is unknown, and it has no fields.
    QCOMPARE(store.AbsolutePosition(), RuleStore::adPosUnknown);
    QVERIFY(!failureOf(store.Fields(u"FileName"_s)).isEmpty());
    for (const auto &rule : readRules(m_path)) {
        QVERIFY(rule.first.toString() != deleted);
    }
    // MoveNext from the removed row goes to the row that followed it.
    QVERIFY(store.MoveNext());
    if (store.Eof()) {
        QVERIFY(store.MoveLast());
    } else {
        QCOMPARE(store.value(RuleStore::FileName).toString(), following);
    }
    QCOMPARE(store.AbsolutePosition(), positionAfterMoveNext);
}

void tst_RuleStore::deleteOfARowAnotherStoreDeletedFails()
{
    RuleStore mine(m_path);
    RuleStore other(m_path);
    mine.Open();
    other.Open();
    // other deletes b*.txt (index 2). mine's copy still lists that row, so its Delete fails,
    // keeping four rows and the cursor on position 3.
    QVERIFY(other.moveTo(2));
    QVERIFY(other.Delete());
    QVERIFY(mine.moveTo(2));
    QVERIFY(!failureOf(mine.Delete()).isEmpty());
    QCOMPARE(mine.RecordCount(), 4);
    QCOMPARE(mine.AbsolutePosition(), 3);

    // The only rule left: deleted, then the cursor is empty.
    TestFolders::execute(m_path, u"delete from FileList where FileName is not 'a*.txt'"_s);
    // The is not comparison also deletes the Null pattern, which != would keep, because a
    // comparison with Null is not true in SQL. After Refresh only a*.txt remains, and the cursor
    // stands on it.
    QVERIFY(mine.Refresh());
    QVERIFY(mine.Delete());
    // Deleting the only row leaves no current row; MoveNext then reaches Eof, and MoveLast fails
    // on the empty cursor.
    QVERIFY(mine.MoveNext());
    QVERIFY(mine.Eof());
    QVERIFY(!failureOf(mine.MoveLast()).isEmpty());
    QVERIFY(readRules(m_path).isEmpty());
}

void tst_RuleStore::newRowIsWrittenWhenLeft()
{
    RuleStore store(m_path);
    store.Open();
    // AddNew appends a blank row at position 5 that lives only in the copy. The file keeps four
    // rows until MoveFirst leaves the new row.
    QVERIFY(store.AddNew());
    QCOMPARE(store.AbsolutePosition(), 5);
    QVERIFY(store.setValue(RuleStore::FileName, text("0*.txt")));
    QVERIFY(store.setValue(RuleStore::BatFile, text("prog-0")));
    QCOMPARE(readRules(m_path).size(), 4);
    QVERIFY(store.MoveFirst());
    QCOMPARE(readRules(m_path).size(), 5);
    // It stays below the others until the store is read again.
    QCOMPARE(store.valueAt(4, RuleStore::FileName).toString(), u"0*.txt"_s);
    // Refresh rereads in FileName order, where 0*.txt comes after the Null pattern and before
    // a*.txt, at index 1.
    QVERIFY(store.Refresh());
    QCOMPARE(store.valueAt(1, RuleStore::FileName).toString(), u"0*.txt"_s);
    // Written once only, and changeable afterwards.
    QVERIFY(store.moveTo(1));
    QVERIFY(store.setValue(RuleStore::BatFile, text("prog-00")));
    // The second write updates the row rather than inserting it again. The file still has five
    // rows, and as the newest row the new one is readRules index 4.
    QVERIFY(store.UpdateBatch());
    QCOMPARE(readRules(m_path).size(), 5);
    QCOMPARE(readRules(m_path)[4].second.toString(), u"prog-00"_s);
}

void tst_RuleStore::newRowOnAnEmptyTable()
{
    TestFolders::execute(m_path, u"delete from FileList"_s);
    RuleStore store(m_path);
    store.Open();
    // AddNew works with no current row, and UpdateBatch writes the new row without the cursor
    // leaving it.
    QVERIFY(store.AddNew());
    QVERIFY(store.setValue(RuleStore::FileName, text("*.csv")));
    QVERIFY(store.setValue(RuleStore::BatFile, text("import")));
    QVERIFY(store.UpdateBatch());
    QVERIFY(sameRules(readRules(m_path), {{text("*.csv"), text("import")}}));
}

void tst_RuleStore::refreshSeesOtherStoresChanges()
{
    RuleStore first(m_path);
    RuleStore second(m_path);
    first.Open();
    second.Open();
    QVERIFY(second.moveTo(1));
    QVERIFY(second.Delete());
    // first does not see second's delete of a*.txt until Refresh. Refresh rereads three rows,
    // emits one MoveComplete and puts the cursor on the first row instead of where it was.
    QCOMPARE(first.RecordCount(), 4);
    QVERIFY(first.MoveLast());
    QSignalSpy moves(&first, &RuleStore::MoveComplete);
    QVERIFY(first.Refresh());
    QCOMPARE(moves.size(), 1);
    QCOMPARE(first.RecordCount(), 3);
    QCOMPARE(first.AbsolutePosition(), 1);
}

void tst_RuleStore::notifications()
{
    RuleStore store(m_path);
    QSignalSpy moves(&store, &RuleStore::MoveComplete);
    QSignalSpy changes(&store, &RuleStore::WillChangeRecord);
    store.Open();
    // Open counts as one move, and MoveNext, MoveLast and MoveFirst add three, giving 4. Moving
    // over rows raises no WillChangeRecord.
    QCOMPARE(moves.size(), 1);
    QVERIFY(store.MoveNext());
    QVERIFY(store.MoveLast());
    QVERIFY(store.MoveFirst());
    QCOMPARE(moves.size(), 4);
    QCOMPARE(changes.size(), 0);
    QVERIFY(store.setValue(RuleStore::BatFile, text("x")));
    QVERIFY(store.MoveNext());
    QVERIFY(store.Delete());
    // The edit, its write on MoveNext and the Delete raise two WillChangeRecord between them.
    // Delete raises no MoveComplete, so only MoveNext takes moves to 5.
    QCOMPARE(changes.size(), 2);
    QCOMPARE(moves.size(), 5);
}

void tst_RuleStore::identifiedQuery_data()
{
    QTest::addColumn<QString>("recordSource");
    QTest::addColumn<QString>("identified");
    // identifiedQuery inserts rowid right after the select keyword and the whitespace that follows
    // it, and keeps the rest of the text as given.
    QTest::newRow("as the store has it") << RuleStore::RecordSource
                                         << "select rowid, FileName,BatFile from FileList Order by FileName";
    QTest::newRow("upper case, more spacing") << " SELECT\tFileName, BatFile FROM FileList"
                                              << " SELECT\trowid, FileName, BatFile FROM FileList";
    QTest::newRow("a line break after select") << "Select\nFileName from FileList"
                                               << "Select\nrowid, FileName from FileList";
}

void tst_RuleStore::identifiedQuery()
{
    QFETCH(QString, recordSource);
    QFETCH(QString, identified);
    QCOMPARE(RuleStore::identifiedQuery(recordSource).value(), identified);
    // And the query runs.
    QSqlDatabase db = QSqlDatabase::addDatabase(u"QSQLITE"_s, u"identified"_s);
    db.setDatabaseName(m_path);
    QVERIFY(db.open());
    QSqlQuery query(db);
    QVERIFY2(query.exec(RuleStore::identifiedQuery(recordSource).value()), qPrintable(query.lastError().text()));
    QVERIFY(query.next());
    // rowid is the first column, and SQLite gives inserted rows positive rowids.
    QVERIFY(query.value(0).toLongLong() > 0);
    // The query and the database handle are released before removeDatabase, which otherwise warns
    // that the connection is still in use.
    query = QSqlQuery();
    db.close();
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase(u"identified"_s);
}

QTEST_GUILESS_MAIN(tst_RuleStore)
#include "tst_rulestore.moc"
