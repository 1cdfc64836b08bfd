/*
 * Keeps the processing history in an SQLite file: History creates and upgrades the tables, writes
 * each pass's events, failures and per-pattern counters in one transaction, trims by age and by
 * count, and reads entries back. Every History call other than open fails with the notOpen text
 * until open has succeeded. HistoryRecorder wraps one History and the StartJournal kept in the
 * same file. It opens and trims the history on first use and trims it again at most once a minute.
 * It leaves out waiting files and problems that the last pass already wrote, and writes a problem
 * once more when a pass no longer meets it.
 */
#include "engine/history.h"

#include "engine/historycolumns.h"
#include "engine/outcomes.h"

#include "platform/filenames.h"
#include "platform/filesystem.h"
#include "platform/ownfile.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

using namespace Qt::StringLiterals;
using namespace HistoryColumns;

namespace {

// Qt keys database connections by name, so each History gets its own name ("History-1" for the
// first made) and never shares another's connection.
int nextConnectionNumber()
{
    static int number = 0;
    return ++number;
}

// What an entry is read from, in the order entryFrom reads it.
const QString kEntryColumns = u"time, kind, pattern, command, file, search, work, pid, step, reason, "
                              u"exit_code, signal, seconds, output, id, retry_of, attempt, attempts"_s;

// The entry a query of kEntryColumns stands on.
HistoryEntry entryFrom(const QSqlQuery &query)
{
    // Reads by position in kEntryColumns: the id is index 14, not 0. An unknown kind name falls
    // back to Outcome::Failed. The end is left empty here and filled below only for ended entries.
    HistoryEntry entry{QDateTime::fromString(query.value(0).toString(), Qt::ISODateWithMs),
                       outcomeNamed(query.value(1).toString()).value_or(Outcome::Failed),
                       query.value(2).toString(),
                       query.value(3).toString(),
                       nameOf(query.value(4)),
                       query.value(5).toString(),
                       query.value(6).toString(),
                       query.value(7).toLongLong(),
                       query.value(8).toString(),
                       query.value(9).toString(),
                       {},
                       query.value(14).toLongLong(),
                       query.value(15).toLongLong(),
                       query.value(16).toInt(),
                       query.value(17).toInt()};
    // Only ended entries carry a ProgramEnd; for every other kind, end stays default-constructed.
    if (entry.kind == Outcome::Ended) {
        ProgramEnd &end = entry.end;
        end.processId = entry.processId;
        // A null exit_code or signal leaves the optional empty rather than 0, so an end killed by
        // a signal does not read as exit code 0.
        if (!query.value(10).isNull()) {
            end.exitCode = query.value(10).toInt();
        }
        if (!query.value(11).isNull()) {
            end.signal = query.value(11).toInt();
        }
        end.seconds = query.value(12).toDouble();
        end.output = query.value(13).toByteArray();
        // Timed-out and unknown have no columns of their own: record writes them into step as
        // "timeout" or "unknown", and they are read back from there.
        end.timedOut = entry.step == u"timeout"_s;
        end.unknown = entry.step == u"unknown"_s;
    }
    return entry;
}

} // namespace

const QString History::FileName = u"FenlowHistory.db"_s;

// Only names the file and the connection; nothing is opened until open() is called.
History::History(QString path, qint64 keptEntries)
    : m_path(std::move(path))
    , m_keptEntries(keptEntries)
    , m_connectionName(u"History-%1"_s.arg(nextConnectionNumber()))
{
}

History::~History()
{
    // database(name, false) fetches the connection without opening it, so it is closed and then
    // removed from Qt's registry only if open() ever added it.
    if (QSqlDatabase::contains(m_connectionName)) {
        QSqlDatabase::database(m_connectionName, false).close();
        QSqlDatabase::removeDatabase(m_connectionName);
    }
}

QString History::notOpen() const
{
    return u"処理履歴 %1 が開かれていません"_s.arg(m_path);
}

Result<> History::open()
{
    // The history and its journal are made and kept as Fenlow's user's alone before SQLite opens
    // them, and the journal is kept between transactions rather than made anew each time: in a
    // program folder others can make names in, no name of ours is ever theirs, or a link.
    for (const QString &path : {m_path, m_path + u"-journal"_s}) {
        // Fails open before SQLite touches either file, so a name that could not be made Fenlow's
        // own is never opened.
        if (Result<> own = makeOwnFile(path); !own) {
            return Result<>::failure(u"処理履歴を開けません: %1"_s.arg(own.reason()));
        }
    }
    // A second open() reuses the connection the first one added, rather than adding a duplicate
    // name.
    QSqlDatabase db = QSqlDatabase::contains(m_connectionName)
        ? QSqlDatabase::database(m_connectionName, false)
        : QSqlDatabase::addDatabase(u"QSQLITE"_s, m_connectionName);
    db.setDatabaseName(m_path);
    // The timeout is in milliseconds: a call waits up to 15 s for another process's lock before
    // failing with a busy error.
    db.setConnectOptions(u"QSQLITE_BUSY_TIMEOUT=15000"_s);
    if (!db.open()) {
        return failed(m_path, db.lastError());
    }
    QSqlQuery query(db);
    // Runs before any table is written, so the journal file made above is reused and not replaced.
    if (!query.exec(u"pragma journal_mode = persist"_s)) {
        return failed(m_path, query.lastError());
    }
    // Every statement is "if not exists", so open is idempotent on an existing file; only starts
    // uses autoincrement, which is what giveStartIdsOnce checks for.
    const QStringList statements{
        u"create table if not exists history (id integer primary key, time text not null, kind text not null, "
        u"pattern text, command text, file text, search text, work text, pid integer, step text, reason text, "
        u"exit_code integer, signal integer, seconds real, output blob, retry_of integer, attempt integer, "
        u"attempts integer)"_s,
        u"create index if not exists history_time on history (time)"_s,
        u"create table if not exists starts (id integer primary key autoincrement, owner blob not null, "
        u"time text not null, pattern text, command text, file blob, search text, work text, "
        u"told integer not null default 0)"_s,
        // The figures for monitoring: never trimmed.
        u"create table if not exists counters (pattern text primary key, moved integer not null default 0, "
        u"started integer not null default 0, failed integer not null default 0)"_s,
        u"create table if not exists standing (name text primary key, value)"_s,
    };
    // The first failing statement ends open with m_open still false.
    for (const QString &statement : statements) {
        if (!query.exec(statement)) {
            return failed(m_path, query.lastError());
        }
    }
    // A journal written before moves were marked told gains the mark.
    if (!query.exec(u"select told from starts limit 0"_s)
        && !query.exec(u"alter table starts add column told integer not null default 0"_s)) {
        // Reached only when told is missing and adding it failed; the error returned is the
        // alter's.
        return failed(m_path, query.lastError());
    }
    // Runs after told is ensured, since the copy it may make lists told among its columns.
    if (Result<> renewed = giveStartIdsOnce(query); !renewed) {
        return renewed;
    }
    // A history written before programs' ends were kept gains their columns.
    if (!query.exec(u"select exit_code from history limit 0"_s)) {
        for (const char *column : {"exit_code integer", "signal integer", "seconds real", "output blob"}) {
            if (!query.exec(u"alter table history add column "_s + QString::fromLatin1(column))) {
                return failed(m_path, query.lastError());
            }
        }
    }
    // And a start made again by hand names the failed end it repeats.
    // And a start made again names the failed end it repeats, or which try it is.
    for (const QString &column : {u"retry_of"_s, u"attempt"_s, u"attempts"_s}) {
        // Each of these columns is probed and added on its own, so a file that has some of them
        // gains only the rest.
        if (!query.exec(u"select %1 from history limit 0"_s.arg(column))
            && !query.exec(u"alter table history add column %1 integer"_s.arg(column))) {
            return failed(m_path, query.lastError());
        }
    }
    // Set only after every schema step has succeeded; on any earlier return, later calls fail with
    // notOpen.
    m_open = true;
    return Result<>::success();
}

// A start's id names its records in the folder of starts, so it is never given twice, even after
// the start has ended and left the journal. A journal made before that (whose ids could come again)
// is made anew with the same starts.
Result<> History::giveStartIdsOnce(QSqlQuery &query)
{
    // Reads the starts table's create statement from sqlite_master: empty when the query fails or
    // there is no row, true when it says autoincrement in any case.
    const auto given = [&]() -> std::optional<bool> {
        if (!query.exec(u"select sql from sqlite_master where type = 'table' and name = 'starts'"_s) || !query.next()) {
            return std::nullopt;
        }
        return query.value(0).toString().contains(u"autoincrement"_s, Qt::CaseInsensitive);
    };
    std::optional<bool> once = given();
    // Already renewed: no transaction and no write lock are needed.
    if (once.value_or(false)) {
        return Result<>::success();
    }
    // Looked at again inside the transaction: another Fenlow may have made it anew meanwhile.
    if (!once || !query.exec(u"begin immediate"_s) || !(once = given())) {
        // The error is taken before the rollback, which would otherwise replace it; the rollback
        // does nothing when no transaction was begun.
        const QSqlError error = query.lastError();
        query.exec(u"rollback"_s);
        return failed(m_path, error);
    }
    const QString columns = u"id, owner, time, pattern, command, file, search, work, told"_s;
    // If another process renewed the table meanwhile, only the commit runs. Otherwise the rows are
    // copied with their ids into a table made with autoincrement, so SQLite records the highest id
    // copied and never gives a number below it again.
    const QStringList statements = *once
        ? QStringList{}
        : QStringList{
            u"create table starts_renewed (id integer primary key autoincrement, owner blob not null, "
            u"time text not null, pattern text, command text, file blob, search text, work text, "
            u"told integer not null default 0)"_s,
            u"insert into starts_renewed (%1) select %1 from starts"_s.arg(columns),
            u"drop table starts"_s,
            u"alter table starts_renewed rename to starts"_s,
        };
    // The commit is appended to the same list, so a failure at any step, including the commit,
    // rolls everything back.
    for (const QString &statement : statements + QStringList{u"commit"_s}) {
        if (!query.exec(statement)) {
            const QSqlError error = query.lastError();
            query.exec(u"rollback"_s);
            return failed(m_path, error);
        }
    }
    return Result<>::success();
}

Result<> History::trim(const QDateTime &now)
{
    if (!m_open) {
        return Result<>::failure(notOpen());
    }
    QSqlQuery query(QSqlDatabase::database(m_connectionName, false));
    // Age trim: removes the entries whose time is before now minus KeptDays (90) days.
    query.prepare(u"delete from history where time < ?"_s);
    query.addBindValue(timeText(now.addDays(-KeptDays)));
    if (!query.exec()) {
        return failed(m_path, query.lastError());
    }
    // Count trim by id. For example, with max id 1,000,500 and keptEntries 1,000,000, ids up to
    // 500 go and at most the newest 1,000,000 ids remain.
    query.prepare(u"delete from history where id <= (select max(id) from history) - ?"_s);
    query.addBindValue(m_keptEntries);
    if (!query.exec()) {
        return failed(m_path, query.lastError());
    }
    return Result<>::success();
}

QString History::repeatKey(const PassEvent &event)
{
    // A waiting file's key is "waiting", its pattern and its file, joined by newlines.
    return u"waiting\n"_s + event.pattern + u'\n' + event.file;
}

QString History::repeatKey(const PassFailure &failure)
{
    // The reason is part of a failure's key, so the same step on the same file with a new reason
    // is written again.
    return stepName(failure.step) + u'\n' + failure.pattern + u'\n' + failure.file + u'\n' + failure.reason;
}

Result<> History::record(const PassReport &report, const QString &searchFolder, const QString &workFolder,
                         const std::function<bool(const QString &key)> &repeated, const QList<PassFailure> &resolved)
{
    if (!m_open) {
        return Result<>::failure(notOpen());
    }
    // Nothing to write: no transaction is begun.
    if (report.events.isEmpty() && report.failures.isEmpty() && resolved.isEmpty()) {
        return Result<>::success();
    }
    QSqlDatabase db = QSqlDatabase::database(m_connectionName, false);
    // Every entry, start closing, told mark and counter of this call is written, or none is.
    if (!db.transaction()) {
        return failed(m_path, db.lastError());
    }
    QSqlQuery query(db);
    query.prepare(u"insert into history (time, kind, pattern, command, file, search, work, pid, step, reason, "
                  u"exit_code, signal, seconds, output, retry_of, attempt, attempts) "
                  u"values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"_s);
    // Closes a start in the journal when its end is written.
    QSqlQuery close(db);
    close.prepare(u"delete from starts where id = ?"_s);
    QSqlQuery told(db);
    told.prepare(u"update starts set told = 1 where id = ?"_s);
    // Binds all 17 values positionally, in the column order of the insert above. A pid of 0 or
    // less is written as null. For a start, retry_of is written only when above 0, and attempt and
    // attempts only when attempt is above 0: a first start (attempt 0) leaves both null.
    const auto insert = [&](const QDateTime &time, const QString &kind, const QString &pattern, const QString &command,
                            const QString &file, qint64 pid, const QString &step, const QString &reason,
                            const ProgramEnd *end = nullptr, const PassEvent *start = nullptr) {
        // An empty optional becomes a null column rather than 0.
        const auto optional = [](const std::optional<int> &value) { return value ? QVariant(*value) : QVariant(); };
        for (const QVariant &value :
             {QVariant(timeText(time)), QVariant(kind), QVariant(pattern), QVariant(command), nameValue(file),
              QVariant(searchFolder), QVariant(workFolder), pid > 0 ? QVariant(pid) : QVariant(), QVariant(step),
              QVariant(reason), end ? optional(end->exitCode) : QVariant(), end ? optional(end->signal) : QVariant(),
              end ? QVariant(end->seconds) : QVariant(), end ? QVariant(end->output) : QVariant(),
              start && start->retryOf > 0 ? QVariant(start->retryOf) : QVariant(),
              start && start->attempt > 0 ? QVariant(start->attempt) : QVariant(),
              start && start->attempt > 0 ? QVariant(start->attempts) : QVariant()}) {
            query.addBindValue(value);
        }
        return query.exec();
    };
    // Each rule's counters grow in the same transaction as the entries that tell of them.
    QHash<QString, Figures::RuleCounts> counts;
    // The member pointer picks which counter to bump. counts[pattern] makes a zeroed entry on
    // first use, so one pass's counts per pattern gather in one row.
    const auto count = [&counts](const QString &pattern, qint64 Figures::RuleCounts::*counter) {
        Figures::RuleCounts &rule = counts[pattern];
        rule.pattern = pattern;
        ++(rule.*counter);
    };
    bool ok = true;
    for (const PassEvent &event : report.events) {
        // Once a write fails, nothing more is written; the transaction is rolled back below.
        if (!ok) {
            break;
        }
        // Only waiting events are asked about; repeated is given the key so the recorder can also
        // note it as seen.
        if (event.kind == PassEvent::Kind::Waiting && repeated && repeated(repeatKey(event))) {
            continue;
        }
        // Every kind but ended is written with no step, and with placedAs in the reason column
        // (read back for set-aside entries by setAsideAfter).
        if (event.kind != PassEvent::Kind::Ended) {
            ok = insert(event.time, outcomeName(outcomeOf(event.kind)), event.pattern, event.command, event.file,
                        event.processId, {}, event.placedAs, nullptr, &event);
            // Only a move or replacement that came from a start marks that start told.
            if (ok && event.startId > 0
                && (event.kind == PassEvent::Kind::Moved || event.kind == PassEvent::Kind::Replaced)) {
                told.addBindValue(event.startId);
                ok = told.exec();
            }
            // Counted even when a write failed: the rollback then leaves the counters table
            // unchanged.
            if (event.kind == PassEvent::Kind::Moved || event.kind == PassEvent::Kind::Replaced) {
                count(event.pattern, &Figures::RuleCounts::filesMoved);
            } else if (event.kind == PassEvent::Kind::Started) {
                count(event.pattern, &Figures::RuleCounts::programsStarted);
            }
            continue;
        }
        // Two processes may see one end (a departed owner's, collected by both): the first
        // to close the start writes it.
        if (event.startId > 0) {
            // When no row was deleted, another process closed this start first and has written its
            // end: this one is neither written nor counted.
            close.addBindValue(event.startId);
            ok = close.exec();
            if (ok && close.numRowsAffected() == 0) {
                continue;
            }
        }
        // Unknown takes the step over timed-out when both are set.
        const QString step = event.end().unknown ? u"unknown"_s : event.end().timedOut ? u"timeout"_s : QString();
        ok = ok
            && insert(event.time, outcomeName(Outcome::Ended), event.pattern, event.command, event.file,
                      event.processId, step, {}, &event.end());
        // Counted as failed only when failed() holds for the end.
        if (event.end().failed()) {
            count(event.pattern, &Figures::RuleCounts::programsFailed);
        }
    }
    for (const PassFailure &failure : report.failures) {
        // A program failure is left out whether or not it repeats.
        if (failure.step == PassFailure::Step::Program) {
            continue; // its end, written above, says it all
        }
        // A failure the last pass wrote is not written again while it lasts.
        if (repeated && repeated(repeatKey(failure))) {
            continue;
        }
        // Failures have no time of their own; the pass's start time is used, and no pid.
        ok = ok
            && insert(report.startedAt, outcomeName(Outcome::Failed), failure.pattern, failure.command, failure.file, 0,
                      stepName(failure.step), describe(failure));
        // A launch failure counts as failed: the program could not start.
        if (failure.step == PassFailure::Step::Launch) {
            count(failure.pattern, &Figures::RuleCounts::programsFailed);
        }
    }
    QSqlQuery counters(db);
    // Adds this pass's counts to the stored totals: stored moved 10 plus 3 from this pass gives
    // 13. A new pattern's row starts from this pass's counts.
    counters.prepare(u"insert into counters (pattern, moved, started, failed) values (?, ?, ?, ?) "
                     u"on conflict (pattern) do update set moved = moved + excluded.moved, "
                     u"started = started + excluded.started, failed = failed + excluded.failed"_s);
    // Only the patterns this pass touched are written.
    for (const Figures::RuleCounts &rule : std::as_const(counts)) {
        for (const QVariant &value : {QVariant(rule.pattern), QVariant(rule.filesMoved), QVariant(rule.programsStarted),
                                      QVariant(rule.programsFailed)}) {
            counters.addBindValue(value);
        }
        ok = ok && counters.exec();
    }
    // Problems gone since the last pass are written as resolved with their step and reason, and
    // are never filtered by repeated.
    for (const PassFailure &gone : resolved) {
        ok = ok
            && insert(report.startedAt, outcomeName(Outcome::Resolved), gone.pattern, gone.command, gone.file, 0,
                      stepName(gone.step), describe(gone));
    }
    if (!ok) {
        // The error reported is the first valid one among the four statements, in the order query,
        // close, told, counters.
        const QSqlError error = query.lastError().isValid() ? query.lastError()
            : close.lastError().isValid()                   ? close.lastError()
            : told.lastError().isValid()                    ? told.lastError()
                                                            : counters.lastError();
        // Undoes the entries, start closings, told marks and counter increments together.
        db.rollback();
        return failed(m_path, error);
    }
    // A failed commit is rolled back too, so no transaction is left open on the connection.
    if (!db.commit()) {
        const QSqlError error = db.lastError();
        db.rollback();
        return failed(m_path, error);
    }
    return Result<>::success();
}

Result<> History::setStanding(const Figures &now)
{
    if (!m_open) {
        return Result<>::failure(notOpen());
    }
    QSqlDatabase db = QSqlDatabase::database(m_connectionName, false);
    QSqlQuery query(db);
    // One statement writes all four name/value rows; "insert or replace" overwrites the previous
    // standing by name.
    query.prepare(u"insert or replace into standing (name, value) values (?, ?), (?, ?), (?, ?), (?, ?)"_s);
    // lastPass is stored as whole seconds since the epoch, so its milliseconds are lost; an
    // invalid one is stored as null.
    for (const QVariant &value :
         {QVariant(u"running"_s), QVariant(now.programsRunning), QVariant(u"queued"_s), QVariant(now.programsQueued),
          QVariant(u"last_pass"_s), now.lastPass.isValid() ? QVariant(now.lastPass.toSecsSinceEpoch()) : QVariant(),
          QVariant(u"problems"_s), QVariant(now.problems)}) {
        query.addBindValue(value);
    }
    if (!query.exec()) {
        return failed(m_path, query.lastError());
    }
    return Result<>::success();
}

Result<Figures> History::figures() const
{
    if (!m_open) {
        return Result<Figures>::failure(notOpen());
    }
    QSqlQuery query(QSqlDatabase::database(m_connectionName, false));
    Figures figures;
    if (!query.exec(u"select pattern, moved, started, failed from counters order by pattern"_s)) {
        // failed() builds the Result<> whose reason text is reused here.
        return Result<Figures>::failure(failed(m_path, query.lastError()).reason());
    }
    while (query.next()) {
        figures.rules.append({query.value(0).toString(), query.value(1).toLongLong(), query.value(2).toLongLong(),
                              query.value(3).toLongLong()});
    }
    if (!query.exec(u"select name, value from standing"_s)) {
        return Result<Figures>::failure(failed(m_path, query.lastError()).reason());
    }
    // Names not known here are ignored; a missing row leaves its default (0, or an invalid last
    // pass).
    while (query.next()) {
        const QString name = query.value(0).toString();
        const QVariant value = query.value(1);
        if (name == u"running"_s) {
            figures.programsRunning = value.toInt();
        } else if (name == u"queued"_s) {
            figures.programsQueued = value.toInt();
        } else if (name == u"last_pass"_s && !value.isNull()) {
            figures.lastPass = QDateTime::fromSecsSinceEpoch(value.toLongLong());
        } else if (name == u"problems"_s) {
            figures.problems = value.toInt();
        }
    }
    return figures;
}

Result<QList<HistoryEntry>> History::entries(const QDateTime &since, const QString &fileText, int limit,
                                             bool failuresOnly) const
{
    QList<HistoryEntry> entries;
    // Gathers every entry: the visit never stops the read.
    const Result<> read = forEachEntry(
        since, fileText, limit,
        [&](const HistoryEntry &entry) {
            entries.append(entry);
            return true;
        },
        failuresOnly);
    if (!read) {
        return Result<QList<HistoryEntry>>::failure(read.reason());
    }
    return entries;
}

Result<HistoryEntry> History::entry(qint64 id) const
{
    if (!m_open) {
        return Result<HistoryEntry>::failure(notOpen());
    }
    QSqlQuery query(QSqlDatabase::database(m_connectionName, false));
    query.prepare(u"select "_s + kEntryColumns + u" from history where id = ?"_s);
    query.addBindValue(id);
    if (!query.exec()) {
        return Result<HistoryEntry>::failure(u"処理履歴 %1 を読めません: %2"_s.arg(m_path, query.lastError().text()));
    }
    // No row: the id was never given or has been trimmed.
    if (!query.next()) {
        return Result<HistoryEntry>::failure(u"処理履歴に番号 %1 の記録はありません"_s.arg(id));
    }
    return entryFrom(query);
}

Result<bool> History::movedAgainSince(const HistoryEntry &end) const
{
    if (!m_open) {
        return Result<bool>::failure(notOpen());
    }
    QSqlQuery query(QSqlDatabase::database(m_connectionName, false));
    // Any moved or replaced entry for the same file name into the same work folder, written after
    // the end (a larger id), answers yes.
    query.prepare(u"select 1 from history where kind in (?, ?) and file = ? and work = ? and id > ? limit 1"_s);
    query.addBindValue(outcomeName(Outcome::Moved));
    query.addBindValue(outcomeName(Outcome::Replaced));
    // Bound through nameValue, the same form insert writes, so the stored value is compared as
    // written.
    query.addBindValue(nameValue(end.file));
    query.addBindValue(end.workFolder);
    query.addBindValue(end.id);
    if (!query.exec()) {
        return Result<bool>::failure(u"処理履歴 %1 を読めません: %2"_s.arg(m_path, query.lastError().text()));
    }
    return query.next();
}

Result<QString> History::setAsideAfter(const HistoryEntry &end) const
{
    if (!m_open) {
        return Result<QString>::failure(notOpen());
    }
    QSqlQuery query(QSqlDatabase::database(m_connectionName, false));
    // The first set-aside of this file in this work folder after the end; its reason column holds
    // where it was placed.
    query.prepare(u"select reason from history where kind = ? and file = ? and work = ? and id > ? "
                  u"order by id limit 1"_s);
    query.addBindValue(outcomeName(Outcome::SetAside));
    query.addBindValue(nameValue(end.file));
    query.addBindValue(end.workFolder);
    query.addBindValue(end.id);
    if (!query.exec()) {
        return Result<QString>::failure(u"処理履歴 %1 を読めません: %2"_s.arg(m_path, query.lastError().text()));
    }
    if (!query.next()) {
        // No such entry after the end: the file's place is not known.
        return Result<QString>::failure(u"作業フォルダにも失敗フォルダにもありません"_s);
    }
    return query.value(0).toString();
}

Result<QList<qint64>> History::failedNotRetried() const
{
    if (!m_open) {
        return Result<QList<qint64>>::failure(notOpen());
    }
    QSqlQuery query(QSqlDatabase::database(m_connectionName, false));
    query.setForwardOnly(true);
    // A failed end: a non-zero exit code, or none at all (coalesce gives 1, as for a signal), or
    // any step such as timeout or unknown. For example, exit code 0 with no step is not failed. An
    // end counts as retried once any entry names it in retry_of.
    if (!query.exec(u"select id from history as failed where kind = 'ended' "
                    u"and (coalesce(exit_code, 1) != 0 or coalesce(step, '') != '') "
                    u"and not exists (select 1 from history as again where again.retry_of = failed.id) "
                    u"order by id"_s)) {
        return Result<QList<qint64>>::failure(u"処理履歴 %1 を読めません: %2"_s.arg(m_path, query.lastError().text()));
    }
    QList<qint64> ids;
    while (query.next()) {
        ids.append(query.value(0).toLongLong());
    }
    return ids;
}

Result<> History::forEachEntry(const QDateTime &since, const QString &fileText, int limit,
                               const std::function<bool(const HistoryEntry &)> &visit, bool failuresOnly) const
{
    if (!m_open) {
        return Result<>::failure(notOpen());
    }
    QSqlQuery query(QSqlDatabase::database(m_connectionName, false));
    query.setForwardOnly(true); // one row in memory at a time
    // SQLite's lower() folds ASCII letters only and leaves every other byte as it is; the bytes
    // are compared as bytes, since a name need not be UTF-8.
    query.prepare(u"select "_s + kEntryColumns
                  + u" from history "
                    u"where time >= ? and (coalesce(?, x'') = x'' "
                    u"or instr(cast(lower(coalesce(file, '')) as blob), cast(lower(?) as blob)) > 0) "
                    u"and (? = 0 or kind = 'failed' or (kind = 'ended' and (coalesce(exit_code, 1) != 0 "
                    u"or coalesce(step, '') != ''))) "
                    u"order by time desc, id desc limit ?"_s);
    query.bindValue(0, since.isValid() ? timeText(since) : QString(u""_s));
    // The same needle is bound twice: a null or empty one makes the first test true, so every
    // entry passes. Otherwise "Report" matches a file named "annual_REPORT.csv".
    const QByteArray needle = FileNames::encode(fileText); // bytes; none (a Null) matches every entry
    query.bindValue(1, needle);
    query.bindValue(2, needle);
    // 0 turns the failures test off; 1 keeps failed entries and failed ends, judged as in
    // failedNotRetried.
    query.bindValue(3, failuresOnly ? 1 : 0);
    // SQLite reads a negative limit as no limit, so -1 returns all.
    query.bindValue(4, limit);
    if (!query.exec()) {
        return Result<>::failure(u"処理履歴 %1 を読めません: %2"_s.arg(m_path, query.lastError().text()));
    }
    while (query.next()) {
        const HistoryEntry entry = entryFrom(query);
        // Stops at the first false; the rows after it are not fetched.
        if (!visit(entry)) {
            break;
        }
    }
    return Result<>::success();
}

// Joins the folder and FileName; nothing is opened until journal is first called.
HistoryRecorder::HistoryRecorder(const QString &programFolder, qint64 keptEntries)
    : m_history(joinPath(programFolder, History::FileName), keptEntries)
{
}

Result<StartJournal *> HistoryRecorder::journal(const QDateTime &now)
{
    // Only a successful open is kept: after a failure, m_opened stays false and the next call
    // tries to open again.
    if (!m_opened) {
        // Trimmed where passes write, when the recorder first opens it; readers never trim.
        m_openProblem = m_history.open();
        // Trims only once open has succeeded; an invalid now is replaced by the current time.
        if (m_openProblem) {
            m_openProblem = m_history.trim(now.isValid() ? now : QDateTime::currentDateTime());
        }
        m_opened = m_openProblem.ok();
        if (m_opened) {
            // May hold an invalid time; record then trims at its first success, as an invalid
            // m_trimmedAt always triggers a trim.
            m_trimmedAt = now;
        }
    }
    if (!m_opened) {
        return Result<StartJournal *>::failure(m_openProblem.reason());
    }
    return &m_journal;
}

Result<const History *> HistoryRecorder::history(const QDateTime &now)
{
    // Opens exactly as journal does, so a reader's first call also opens and trims.
    if (const Result<StartJournal *> opened = journal(now); !opened) {
        return Result<const History *>::failure(opened.reason());
    }
    return &m_history;
}

// Before the first successful open it returns the open problem, which is success before anything
// has been tried.
Result<> HistoryRecorder::setStanding(const Figures &now)
{
    // Only after a record, which opens the history (and trims it by the pass's clock).
    return m_opened ? m_history.setStanding(now) : m_openProblem;
}

Result<Figures> HistoryRecorder::figures()
{
    // Fails with the open problem's reason until the history has been opened.
    return m_opened ? m_history.figures() : Result<Figures>::failure(m_openProblem.reason());
}

Result<> HistoryRecorder::record(const PassReport &report, const QString &searchFolder, const QString &workFolder,
                                 bool isPass)
{
    // A history that will not open keeps written failed, so nothing is written but failure news is
    // still updated below.
    Result<> written = journal(report.startedAt) ? Result<>::success() : m_openProblem;
    // What lasts from the last pass is in the history already.
    QSet<QString> seen;
    // Notes every key asked about in seen, which becomes what lasts from this report. For example:
    // pass 1 asks about waiting a.txt, which is not lasting, so it is written; pass 2 finds it
    // lasting and skips it; if pass 3 does not meet it, a later wait writes it anew.
    const auto repeated = [&](const QString &key) {
        seen.insert(key);
        return m_lasting.contains(key);
    };
    // A problem of a rule or of the folders is written when it begins and when a pass no longer
    // meets it; between, it lasts.
    QHash<QString, PassFailure> problemsNow;
    QList<PassFailure> resolved;
    // Only passes judge problems; reports between passes carry only ends, which would otherwise
    // resolve every lasting problem.
    if (isPass) {
        for (const PassFailure &failure : report.failures) {
            if (failure.step == PassFailure::Step::Rule || failure.step == PassFailure::Step::Folders) {
                problemsNow.insert(History::repeatKey(failure), failure);
            }
        }
        // Resolved: the problems lasting from the last pass that this pass did not meet.
        for (auto it = m_lastingProblems.cbegin(); it != m_lastingProblems.cend(); ++it) {
            if (!problemsNow.contains(it.key())) {
                resolved.append(it.value());
            }
        }
    }
    if (written) {
        written = m_history.record(report, searchFolder, workFolder, repeated, resolved);
    }
    if (written) {
        if (isPass) {
            // The sets change only after a successful write, so a failed write does not lose track
            // of what has been written.
            m_lastingProblems = std::move(problemsNow);
            m_lasting = std::move(seen);
        } else {
            // Between passes, keys are added to the last pass's set, not put in its place.
            m_lasting.unite(seen);
        }
        // Trimmed where it is written, so that a Fenlow that runs for months stays within bounds.
        const QDateTime now = report.startedAt.isValid() ? report.startedAt : QDateTime::currentDateTime();
        // Trims when never trimmed, when 60 s or more have passed, or when the clock went back.
        // Trimmed at 10:00:00: a record at 10:00:59 does not trim, one at 10:01:00 does. A failed
        // trim does not fail the record.
        if (!m_trimmedAt.isValid() || m_trimmedAt.secsTo(now) >= 60 || now < m_trimmedAt) {
            m_trimmedAt = now;
            [[maybe_unused]] const Result<> trimmed = m_history.trim(now);
        }
        // A success ends the failing spell, so the next failure is news again.
        m_failing = false;
        m_failureIsNews = false;
        return written;
    }
    // True only on the first failure after a success; later failures in a row leave it false.
    m_failureIsNews = !m_failing; // told once, until writing works again
    m_failing = true;
    return written;
}
