/*
 * Runs the statements on the starts table of the history file, over the connection that History
 * holds. reserveStarts, dropStarts and adoptStarts each give eachInOneTransaction a statement and
 * two callbacks: one binds a row's values, the other picks which id to keep after that row ran.
 * Each batch is committed whole or rolled back whole. openStarts reads the table and needs no
 * transaction. Every method fails while the history is not open.
 */
#include "engine/startjournal.h"

#include "engine/history.h"
#include "engine/historycolumns.h"

#include <QSqlDatabase>
#include <QSqlQuery>

using namespace Qt::StringLiterals;
using namespace HistoryColumns;

Result<QList<qint64>> StartJournal::reserveStarts(const QByteArray &owner, const QString &pattern,
                                                  const QString &command, const QStringList &files,
                                                  const QString &searchFolder, const QString &workFolder,
                                                  const QDateTime &time, bool inWorkFolder)
{
    // One insert per file keeps lastInsertId, so on success the ids follow the order of files, one
    // for each.
    return eachInOneTransaction(
        u"insert into starts (owner, time, pattern, command, file, search, work, told) "
        u"values (?, ?, ?, ?, ?, ?, ?, ?)"_s,
        files.size(),
        [&](QSqlQuery &query, qsizetype row) {
            // The values are bound by position, so they must follow the column list of the insert,
            // owner first and told last.
            for (const QVariant &value : {QVariant(owner), QVariant(timeText(time)), QVariant(pattern),
                                          QVariant(command), nameValue(files[row]), QVariant(searchFolder),
                                          QVariant(workFolder), QVariant(inWorkFolder ? 1 : 0)}) {
                query.addBindValue(value);
            }
        },
        [](const QSqlQuery &query, qsizetype) { return query.lastInsertId().toLongLong(); });
}

Result<> StartJournal::dropStarts(const QList<qint64> &ids)
{
    // The kept callback never returns an id, so only success or failure matters; an id no longer
    // in the table deletes nothing and is not a failure.
    const Result<QList<qint64>> dropped = eachInOneTransaction(
        u"delete from starts where id = ?"_s, ids.size(),
        [&](QSqlQuery &query, qsizetype row) { query.addBindValue(ids[row]); },
        [](const QSqlQuery &, qsizetype) { return std::optional<qint64>(); });
    return dropped ? Result<>::success() : Result<>::failure(dropped.reason());
}

Result<QList<qint64>> StartJournal::adoptStarts(const QByteArray &owner, const QList<JournalStart> &starts)
{
    // Taken only from the owner it was read with: of two processes adopting at once, one gets it.
    return eachInOneTransaction(
        u"update starts set owner = ? where id = ? and owner = ?"_s, starts.size(),
        [&](QSqlQuery &query, qsizetype row) {
            query.addBindValue(owner);
            query.addBindValue(starts[row].id);
            query.addBindValue(starts[row].owner);
        },
        [&](const QSqlQuery &query, qsizetype row) {
            // A row that another owner already took updates nothing. For example, adopting three
            // starts whose second was taken meanwhile returns only the first and third ids.
            return query.numRowsAffected() == 1 ? std::optional<qint64>(starts[row].id) : std::nullopt;
        });
}

Result<QList<qint64>>
StartJournal::eachInOneTransaction(const QString &statement, qsizetype rows,
                                   const std::function<void(QSqlQuery &, qsizetype)> &bind,
                                   const std::function<std::optional<qint64>(const QSqlQuery &, qsizetype)> &kept)
{
    if (!m_history.isOpen()) {
        return Result<QList<qint64>>::failure(u"処理履歴 %1 が開かれていません"_s.arg(m_history.path()));
    }
    QList<qint64> ids;
    // The open check comes first, so an empty batch still fails on an unopened history; otherwise
    // it returns an empty list without starting a transaction.
    if (rows == 0) {
        return ids;
    }
    QSqlDatabase db = QSqlDatabase::database(m_history.connectionName(), false);
    // Rolling back on any failure keeps a batch from landing in part: if the fourth of five
    // inserts fails, none of the five stays.
    const auto failure = [&](const QSqlError &error) {
        db.rollback();
        return Result<QList<qint64>>::failure(failed(m_history.path(), error).reason());
    };
    if (!db.transaction()) {
        return failure(db.lastError());
    }
    QSqlQuery query(db);
    query.prepare(statement);
    for (qsizetype row = 0; row < rows; ++row) {
        bind(query, row);
        if (!query.exec()) {
            return failure(query.lastError());
        }
        // kept reads the query right after its own exec, so lastInsertId and numRowsAffected
        // belong to that row.
        if (const std::optional<qint64> id = kept(query, row)) {
            ids.append(*id);
        }
    }
    if (!db.commit()) {
        return failure(db.lastError());
    }
    return ids;
}

Result<QList<JournalStart>> StartJournal::openStarts(const QString &workFolder) const
{
    if (!m_history.isOpen()) {
        return Result<QList<JournalStart>>::failure(u"処理履歴 %1 が開かれていません"_s.arg(m_history.path()));
    }
    QSqlQuery query(QSqlDatabase::database(m_history.connectionName(), false));
    query.setForwardOnly(true);
    // An empty folder makes the first test true for every row, so every start is listed; otherwise
    // only the rows whose work equals the folder.
    query.prepare(u"select id, owner, pattern, command, file, search, work, told from starts "
                  u"where ? = '' or work = ? order by id"_s);
    const QString folder = workFolder.isEmpty() ? u""_s : workFolder; // never Null, which equals nothing
    query.addBindValue(folder);
    query.addBindValue(folder);
    if (!query.exec()) {
        return Result<QList<JournalStart>>::failure(
            u"処理履歴 %1 を読めません: %2"_s.arg(m_history.path(), query.lastError().text()));
    }
    QList<JournalStart> starts;
    while (query.next()) {
        // Columns are read by position in the order of the select; told is true for any nonzero
        // value.
        starts.append({query.value(0).toLongLong(), query.value(1).toByteArray(), query.value(2).toString(),
                       query.value(3).toString(), nameOf(query.value(4)), query.value(5).toString(),
                       query.value(6).toString(), query.value(7).toInt() != 0});
    }
    return starts;
}
