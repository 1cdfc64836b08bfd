/*
 * Keeps a copy of the FileList table's rows in memory with a cursor over them, in the manner of a
 * recordset. readTable loads the rows through RecordSource with each rowid put in front, and edits
 * change a row's values only. writeRow puts them into the table when the cursor leaves the row, or
 * on UpdateBatch or Refresh; Delete goes to the table at once. Every update and delete also
 * requires the row's original values, so a row that another connection changed is refused, not
 * overwritten. Signals tell views before and after each reset, insertion, removal and change, and
 * readRules uses a short-lived store to read a pass's rules.
 */
#include "engine/rulestore.h"

#include "engine/rules.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

using namespace Qt::StringLiterals;

namespace {

QString noCurrentRow()
{
    return u"現在の行がありません (BOF か EOF、または削除された行です)。"_s;
}

// The path's UTF-8 bytes are percent-encoded, keeping only '/' as it is, so characters such as
// '?', '#' or '%' in a folder name are not read as URI syntax.
QString fileUri(const QString &path)
{
    // SQLite's URI form keeps it from creating a database that is not there.
    return u"file:"_s + QString::fromLatin1(path.toUtf8().toPercentEncoding("/")) + u"?mode=rw"_s;
}

// Each QSqlDatabase connection needs its own name; the store names and the createEmpty names share
// this one counter, so no two of them collide (the first store made is "RuleStore-1" when nothing
// was created before it).
int nextConnectionNumber()
{
    static int number = 0;
    return ++number;
}

} // namespace

const QString RuleStore::databaseName = u"AttFile.mdb"_s;
// Run through identifiedQuery, not as it stands, so each row also carries its rowid.
const QString RuleStore::RecordSource = u"select FileName,BatFile from FileList Order by FileName"_s;

// Uses a plain path, not the read-write URI, so that SQLite creates the file. On any failure the
// half-made file is removed, so that a later try is not refused by the exists check.
Result<> RuleStore::createEmpty(const QString &path)
{
    if (QFileInfo::exists(path)) {
        return Result<>::failure(u"ファイルがすでにあります"_s);
    }
    const QString connection = u"RuleStore-create-%1"_s.arg(nextConnectionNumber());
    QString failure;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(u"QSQLITE"_s, connection);
        db.setDatabaseName(path);
        if (!db.open()) {
            failure = db.lastError().text();
        } else {
            QSqlQuery query(db);
            if (!query.exec(u"create table FileList (FileName text, BatFile text)"_s)) {
                failure = query.lastError().text();
            }
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(connection);
    if (!failure.isEmpty()) {
        QFile::remove(path);
        return Result<>::failure(failure);
    }
    return Result<>::success();
}

// The record source asks for the columns alone; the store also needs each row's identity
// to write it back, so the same query is run with the rowid as its first column, whatever
// the case and spacing of its "select".
Result<QString> RuleStore::identifiedQuery(const QString &recordSource)
{
    // For the default source "select FileName,BatFile from FileList Order by FileName", the match
    // is "select " and the result is "select rowid, FileName,BatFile from FileList Order by
    // FileName"; captured() keeps the source's own case and spacing.
    static const QRegularExpression select(u"^\\s*select\\s+"_s, QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = select.match(recordSource);
    if (!match.hasMatch()) {
        return Result<QString>::failure(
            u"規則を読み込む問い合わせ「%1」が select で始まっていません。"_s.arg(recordSource));
    }
    return match.captured() + u"rowid, "_s + recordSource.mid(match.capturedEnd());
}

RuleStore::RuleStore(QString databasePath, QObject *parent)
    : QObject(parent)
    , m_databasePath(std::move(databasePath))
    , m_connectionName(u"RuleStore-%1"_s.arg(nextConnectionNumber()))
{
}

RuleStore::~RuleStore()
{
    Close();
}

Result<> RuleStore::connectDatabase()
{
    // An open connection is reused as it is. A closed one of the same name is reopened rather than
    // added again, since addDatabase with a name already in use would replace that connection.
    if (QSqlDatabase::contains(m_connectionName) && QSqlDatabase::database(m_connectionName, false).isOpen()) {
        return Result<>::success();
    }
    if (!QFileInfo(m_databasePath).isFile()) {
        return Result<>::failure(u"データベース %1 が見つかりません。"_s.arg(m_databasePath));
    }
    QSqlDatabase db = QSqlDatabase::contains(m_connectionName)
        ? QSqlDatabase::database(m_connectionName, false)
        : QSqlDatabase::addDatabase(u"QSQLITE"_s, m_connectionName);
    db.setDatabaseName(fileUri(m_databasePath));
    // The busy timeout lets a write by another connection finish, up to 15 seconds, before a
    // statement here fails as locked.
    db.setConnectOptions(u"QSQLITE_OPEN_URI;QSQLITE_BUSY_TIMEOUT=15000"_s);
    if (!db.open()) {
        return Result<>::failure(u"データベース %1 を開けません: %2"_s.arg(m_databasePath, db.lastError().text()));
    }
    return Result<>::success();
}

void RuleStore::disconnectDatabase()
{
    if (!QSqlDatabase::contains(m_connectionName)) {
        return;
    }
    QSqlDatabase::database(m_connectionName, false).close();
    QSqlDatabase::removeDatabase(m_connectionName);
}

void RuleStore::Open()
{
    if (const Result<> read = readTable(); !read) {
        emit Error(read.reason());
    }
}

// The copy and the cursor are cleared before reading, so a failed read leaves an empty store,
// disconnected and not open. rowsAboutToBeReset is followed by rowsReset on both paths. After a
// good read the cursor is on index 0: the first row, or EOF when the table is empty.
Result<> RuleStore::readTable()
{
    emit rowsAboutToBeReset();
    m_rows.clear();
    m_position = 0;
    m_onDeletedRow = false;
    m_open = false;
    const auto read = [this]() -> Result<> {
        if (const Result<> connected = connectDatabase(); !connected) {
            return connected;
        }
        const Result<QString> statement = identifiedQuery(RecordSource);
        if (!statement) {
            return Result<>::failure(statement.reason());
        }
        QSqlQuery query(QSqlDatabase::database(m_connectionName, false));
        query.setForwardOnly(true);
        if (!query.exec(statement.value())) {
            return Result<>::failure(u"規則を読み込めません: %1"_s.arg(query.lastError().text()));
        }
        while (query.next()) {
            Row row;
            row.rowId = query.value(0).toLongLong();
            // original keeps the value as read; writeRow and Delete require the table to still
            // hold it.
            row.values[FileName] = row.original[FileName] = query.value(1);
            row.values[BatFile] = row.original[BatFile] = query.value(2);
            m_rows.push_back(row);
        }
        return Result<>::success();
    };
    if (const Result<> result = read(); !result) {
        m_rows.clear();
        disconnectDatabase();
        emit rowsReset();
        return result;
    }
    m_open = true;
    emit rowsReset();
    emit MoveComplete();
    return Result<>::success();
}

// Pending rows are written before the table is read again, so that the reread does not throw the
// edits away. A row whose write fails is read back as the table holds it, and every reason is
// joined with newlines.
Result<> RuleStore::Refresh()
{
    QStringList failures;
    for (Row &row : m_rows) {
        if (row.pending) {
            if (const Result<> written = writeRow(row); !written) {
                failures.append(written.reason());
            }
        }
    }
    if (const Result<> read = readTable(); !read) {
        failures.append(read.reason());
    }
    return failures.isEmpty() ? Result<>::success() : Result<>::failure(failures.join(u'\n'));
}

void RuleStore::Close()
{
    // Only the current row's pending edit is written here; other pending rows are not.
    if (m_open) {
        leaveCurrentRow();
    }
    m_open = false;
    disconnectDatabase();
}

bool RuleStore::hasCurrentRow() const
{
    // m_position runs from -1 (BOF) to the row count (EOF). After Delete, m_onDeletedRow marks
    // that the index now holds the row that moved up, and not the one the cursor stood on.
    return !m_onDeletedRow && m_position >= 0 && m_position < int(m_rows.size());
}

bool RuleStore::Eof() const
{
    return !m_onDeletedRow && m_position >= int(m_rows.size());
}

bool RuleStore::BOF() const
{
    // An empty table counts as BOF even with the cursor at 0.
    return m_rows.empty() || (!m_onDeletedRow && m_position < 0);
}

int RuleStore::AbsolutePosition() const
{
    // One-based: index 0 gives 1. Deleted or empty gives adPosUnknown.
    if (m_rows.empty() || m_onDeletedRow) {
        return adPosUnknown;
    }
    if (m_position < 0) {
        return adPosBOF;
    }
    if (m_position >= int(m_rows.size())) {
        return adPosEOF;
    }
    return m_position + 1;
}

void RuleStore::leaveCurrentRow()
{
    if (!hasCurrentRow()) {
        return;
    }
    Row &row = m_rows[size_t(m_position)];
    // leaveFailed keeps a refused write from being tried again at every visit; setValue clears it,
    // so that a new edit is tried.
    if (!row.pending || row.leaveFailed) {
        return;
    }
    if (const Result<> written = writeRow(row); !written) {
        // The edit stays in the copy, so nothing typed is lost. The table will refuse the
        // same write again, so it is reported once, not at every later visit of the row.
        row.leaveFailed = true;
        emit Error(written.reason());
    }
}

void RuleStore::moveToIndex(int index)
{
    leaveCurrentRow();
    m_position = index;
    m_onDeletedRow = false;
    emit MoveComplete();
}

Result<> RuleStore::MoveFirst()
{
    if (m_rows.empty()) {
        return Result<>::failure(u"規則が 1 件もないため、最初の行へ移動できません。"_s);
    }
    moveToIndex(0);
    return Result<>::success();
}

Result<> RuleStore::MoveLast()
{
    if (m_rows.empty()) {
        return Result<>::failure(u"規則が 1 件もないため、最後の行へ移動できません。"_s);
    }
    moveToIndex(int(m_rows.size()) - 1);
    return Result<>::success();
}

Result<> RuleStore::MoveNext()
{
    if (Eof()) {
        return Result<>::failure(u"最後の行より後ろへは移動できません (EOF)。"_s);
    }
    // From a deleted row, the next row has already moved up into its place.
    moveToIndex(m_onDeletedRow ? m_position : m_position + 1);
    return Result<>::success();
}

Result<> RuleStore::MovePrevious()
{
    if (!m_onDeletedRow && m_position < 0) {
        return Result<>::failure(u"最初の行より前へは移動できません (BOF)。"_s);
    }
    // From a deleted row this goes to the row before the removed slot; from index 0 it goes to -1,
    // which is BOF.
    moveToIndex(m_position - 1);
    return Result<>::success();
}

Result<> RuleStore::moveTo(int row)
{
    // The row count itself is allowed and puts the cursor at EOF. Moving to the row already
    // current does nothing, so no write is triggered and MoveComplete is not sent.
    if (row < 0 || row > int(m_rows.size())) {
        return Result<>::failure(u"%1 行目はありません。"_s.arg(row + 1));
    }
    if (row != m_position || m_onDeletedRow) {
        moveToIndex(row);
    }
    return Result<>::success();
}

QVariant RuleStore::value(Column column) const
{
    return hasCurrentRow() ? m_rows[size_t(m_position)].values[column] : QVariant();
}

Result<QVariant> RuleStore::Fields(const QString &name) const
{
    if (!hasCurrentRow()) {
        return Result<QVariant>::failure(noCurrentRow());
    }
    if (name.compare(QLatin1String("FileName"), Qt::CaseInsensitive) == 0) {
        return value(FileName);
    }
    if (name.compare(QLatin1String("BatFile"), Qt::CaseInsensitive) == 0) {
        return value(BatFile);
    }
    return Result<QVariant>::failure(u"フィールド %1 はありません。"_s.arg(name));
}

QVariant RuleStore::valueAt(int row, Column column) const
{
    if (row < 0 || row >= int(m_rows.size())) {
        return {};
    }
    return m_rows[size_t(row)].values[column];
}

Result<> RuleStore::setValue(Column column, const QVariant &value)
{
    if (!hasCurrentRow()) {
        return Result<>::failure(noCurrentRow());
    }
    emit WillChangeRecord();
    Row &row = m_rows[size_t(m_position)];
    row.values[column] = value;
    // The table is not touched here; the edit waits in the copy until the row is left, UpdateBatch
    // or Refresh.
    row.pending = true;
    row.leaveFailed = false;
    emit rowChanged(m_position);
    return Result<>::success();
}

Result<> RuleStore::AddNew()
{
    if (!m_open) {
        return Result<>::failure(u"データベースが開かれていません。"_s);
    }
    // The row being left is written first. The new row goes at the end with no rowid, and isNew
    // makes writeRow insert it.
    leaveCurrentRow();
    emit WillChangeRecord();
    Row row;
    row.isNew = true;
    row.pending = true;
    emit rowAboutToBeInserted(int(m_rows.size()));
    m_rows.push_back(row);
    m_position = int(m_rows.size()) - 1;
    m_onDeletedRow = false;
    emit rowInserted(m_position);
    emit MoveComplete();
    return Result<>::success();
}

Result<> RuleStore::Delete()
{
    if (!hasCurrentRow()) {
        return Result<>::failure(noCurrentRow());
    }
    const Row &row = m_rows[size_t(m_position)];
    emit WillChangeRecord();
    // A new row that was never written exists only in the copy, so it is just removed.
    if (!row.isNew) {
        QSqlQuery query(QSqlDatabase::database(m_connectionName, false));
        // "is" compares NULL with NULL as equal, so a row whose original column is NULL still
        // matches. When no row matches, the row changed elsewhere and nothing is removed from the
        // copy.
        query.prepare(u"delete from FileList where rowid = ? and FileName is ? and BatFile is ?"_s);
        query.addBindValue(row.rowId);
        query.addBindValue(row.original[FileName]);
        query.addBindValue(row.original[BatFile]);
        if (!query.exec()) {
            return Result<>::failure(u"規則を削除できません: %1"_s.arg(query.lastError().text()));
        }
        if (query.numRowsAffected() != 1) {
            return Result<>::failure(u"この規則はほかのウィンドウで変更または削除されているため、削除できません。"_s);
        }
    }
    // Views hear of the removal while it happens and may move their own current row; the row
    // removed is the one deleted, and the cursor stays where it stood, on the removed row.
    const int index = m_position;
    emit rowAboutToBeRemoved(index);
    m_rows.erase(m_rows.begin() + index);
    m_position = index;
    m_onDeletedRow = true;
    emit rowRemoved(index);
    emit rowsWritten();
    return Result<>::success();
}

Result<> RuleStore::UpdateBatch()
{
    QStringList failures;
    for (Row &row : m_rows) {
        if (!row.pending) {
            continue;
        }
        if (const Result<> written = writeRow(row); !written) {
            failures.append(written.reason());
        }
    }
    return failures.isEmpty() ? Result<>::success() : Result<>::failure(failures.join(u'\n'));
}

Result<> RuleStore::writeRow(Row &row)
{
    if (!m_open) {
        return Result<>::failure(u"データベースが開かれていません。"_s);
    }
    QSqlQuery query(QSqlDatabase::database(m_connectionName, false));
    // Insert for a new row. Otherwise the update needs the rowid together with the original
    // values, so an update that matches no row fails instead of silently writing nothing.
    if (row.isNew) {
        query.prepare(u"insert into FileList (FileName, BatFile) values (?, ?)"_s);
        query.addBindValue(row.values[FileName]);
        query.addBindValue(row.values[BatFile]);
    } else {
        query.prepare(u"update FileList set FileName = ?, BatFile = ? "
                      u"where rowid = ? and FileName is ? and BatFile is ?"_s);
        query.addBindValue(row.values[FileName]);
        query.addBindValue(row.values[BatFile]);
        query.addBindValue(row.rowId);
        query.addBindValue(row.original[FileName]);
        query.addBindValue(row.original[BatFile]);
    }
    if (!query.exec()) {
        return Result<>::failure(u"規則を書き込めません: %1"_s.arg(query.lastError().text()));
    }
    if (!row.isNew && query.numRowsAffected() != 1) {
        return Result<>::failure(u"規則「%1」はほかのウィンドウで変更または削除されているため、書き込めません。"_s.arg(
            row.original[FileName].toString()));
    }
    // After success the written values become the originals, so that the next write or delete
    // checks against them.
    if (row.isNew) {
        row.rowId = query.lastInsertId().toLongLong();
        row.isNew = false;
    }
    row.original[FileName] = row.values[FileName];
    row.original[BatFile] = row.values[BatFile];
    row.pending = false;
    row.leaveFailed = false;
    emit rowsWritten();
    emit ruleWritten(row.values[FileName].toString(), row.values[BatFile].toString());
    return Result<>::success();
}

Result<RuleList> readRules(const QString &databasePath)
{
    RuleStore store(databasePath);
    QString failure;
    // Open reports a failure only through the Error signal, so the reason is captured here. The
    // store closes its connection when it is destroyed on return.
    QObject::connect(&store, &RuleStore::Error, [&failure](const QString &description) { failure = description; });
    store.Open();
    if (!store.isOpen()) {
        return Result<RuleList>::failure(failure);
    }
    RuleList rules;
    rules.reserve(store.RecordCount());
    for (int row = 0; row < store.RecordCount(); ++row) {
        const QVariant pattern = store.valueAt(row, RuleStore::FileName);
        // A NULL or empty FileName leaves the rule out. A NULL BatFile becomes an empty command.
        // Order follows the source's "Order by FileName".
        if (!pattern.isNull() && !pattern.toString().isEmpty()) {
            rules.append({pattern.toString(), store.valueAt(row, RuleStore::BatFile).toString()});
        }
    }
    return rules;
}
