#pragma once

#include "engine/dispatchpass.h"
#include "engine/outcomes.h"
#include "platform/result.h"

#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>

class QSqlQuery;

// One line of the history: what happened to one file, or one failure, at one time.
struct HistoryEntry {
    QDateTime time;
    Outcome kind = Outcome::Moved;
    QString pattern;
    QString command;
    QString file;
    QString searchFolder;
    QString workFolder;
    qint64 processId = 0;
    QString step; // of a failure
    QString reason; // of a failure, as the operator reads it
    ProgramEnd end; // ended: its code or signal, how long it ran, the last of its output
};

// A start that the journal holds: its file moved, or about to be, and its program's end not yet
// recorded. owner is the Fenlow process that took it on ("HOST~TOKEN").
struct JournalStart {
    qint64 id = 0;
    QByteArray owner;
    QString pattern;
    QString command;
    QString file;
    QString searchFolder;
    QString workFolder;
    bool told = false; // its move is in the history
};

// The history of every file: FenlowHistory.db, an SQLite file in the program folder, written
// in one transaction per pass and kept to the last 90 days and at most 1,000,000 entries.
// Several processes may write it; each waits for the others (busy timeout 15 s).
class History {
public:
    static const QString FileName;
    static constexpr int KeptDays = 90;
    static constexpr qint64 KeptEntries = 1000000;

    explicit History(QString path, qint64 keptEntries = KeptEntries);
    ~History();
    History(const History &) = delete;
    History &operator=(const History &) = delete;

    // Opens, creating the file and table where missing. Reading never trims.
    Result<> open();
    // Removes what is older than KeptDays before now, then all but the last keptEntries.
    Result<> trim(const QDateTime &now);
    // Writes a pass's events and failures in one transaction. An end also closes its start in
    // the journal, and is written only by the first to close it; a move marks its start told.
    // With repeated, the waiting files and failures it says are already in the history are left out.
    Result<> record(const PassReport &report, const QString &searchFolder, const QString &workFolder,
                    const std::function<bool(const QString &key)> &repeated = {});
    // What identifies a waiting file or a failure from one pass to the next.
    [[nodiscard]] static QString repeatKey(const PassEvent &event);
    [[nodiscard]] static QString repeatKey(const PassFailure &failure);

    // The journal of starts, kept in the same file so that an end and its start's closing are
    // one transaction. Before a rule's files move, their starts are written (one transaction);
    // those that did not move are dropped again; each end closes its start.
    Result<QList<qint64>> reserveStarts(const QByteArray &owner, const QString &pattern, const QString &command,
                                        const QStringList &files, const QString &searchFolder,
                                        const QString &workFolder, const QDateTime &time);
    Result<> dropStarts(const QList<qint64> &ids);
    // The starts of owners that ended, taken on by owner: the ids of those it got.
    Result<QList<qint64>> adoptStarts(const QByteArray &owner, const QList<JournalStart> &starts);
    // Every open start; or those into workFolder, when given.
    Result<QList<JournalStart>> openStarts(const QString &workFolder = {}) const;
    // Newest first: entries at or after since (when valid) whose file name contains fileText
    // (ASCII letters in either case, or the name's bytes exactly), at most limit (-1: all).
    // With failuresOnly, only the failures and the programs' ends that failed.
    Result<QList<HistoryEntry>> entries(const QDateTime &since, const QString &fileText, int limit = -1,
                                        bool failuresOnly = false) const;
    // The same entries handed to visit one at a time as they are read, so that memory does not
    // grow with the history; visit returns false to stop.
    Result<> forEachEntry(const QDateTime &since, const QString &fileText, int limit,
                          const std::function<bool(const HistoryEntry &)> &visit, bool failuresOnly = false) const;

private:
    Result<> giveStartIdsOnce(QSqlQuery &query);
    // Runs statement for each of rows, with bind's values, in one transaction; the ids kept
    // answers for each row after it ran.
    Result<QList<qint64>>
    eachInOneTransaction(const QString &statement, qsizetype rows,
                         const std::function<void(QSqlQuery &, qsizetype)> &bind,
                         const std::function<std::optional<qint64>(const QSqlQuery &, qsizetype)> &kept);

    QString m_path;
    qint64 m_keptEntries;
    QString m_connectionName;
    bool m_open = false;
};

// Writes each pass into the history, opening it at the first pass and trimming it to its bounds
// at most once a minute as it writes; a history that cannot be written never fails a pass: its
// problem is told once, until writing works again. A file that waits, or a problem, that lasts
// from pass to pass is written once while it lasts, so that names nobody moves (planted, held
// open) cannot make the history grow faster than the files that really move.
class HistoryRecorder {
public:
    explicit HistoryRecorder(const QString &programFolder, qint64 keptEntries = History::KeptEntries);
    // The history, opened (and trimmed) at the first use; null while it cannot be opened.
    [[nodiscard]] History *journal(const QDateTime &now);
    // The operator's message when this is the first failure since the last success; else empty.
    // isPass: the report is a pass's, which says what lasts; between passes only ends come.
    [[nodiscard]] QString record(const PassReport &report, const QString &searchFolder, const QString &workFolder,
                                 bool isPass = true);
    // Whether the last record was written.
    [[nodiscard]] bool written() const { return !m_failing; }
    // Why the history cannot be opened, after journal gave none.
    [[nodiscard]] QString openProblem() const { return m_openProblem ? QString() : m_openProblem.reason(); }

private:
    History m_history;
    bool m_opened = false;
    Result<> m_openProblem = Result<>::success();
    bool m_failing = false;
    QDateTime m_trimmedAt;
    QSet<QString> m_lasting; // what the last pass wrote of its waiting files and problems
};
