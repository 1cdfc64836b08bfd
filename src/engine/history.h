#pragma once

#include "engine/dispatchpass.h"
#include "engine/figures.h"
#include "engine/outcomes.h"
#include "engine/startjournal.h"
#include "platform/result.h"

#include <QDateTime>
#include <QHash>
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
    qint64 id = 0; // the entry's number in the history, for as long as the history keeps it
    qint64 retryOf = 0; // started, queued: the number of the failed end this start repeats
    int attempt = 0; // started, queued: the n-th try again after a failure (0: the first start)
    int attempts = 0; // and the tries again there are in all
};

// The history of every file: FenlowHistory.db, an SQLite file in the program folder, written
// in one transaction per pass and kept to the last 90 days and at most 1,000,000 entries.
// Several processes may write it; each waits for the others (busy timeout 15 s). The journal of
// starts (StartJournal) is kept in the same file, so that an end written here and its start's
// closing are one transaction.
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
    // resolved: problems told before that this pass no longer met, written as gone.
    Result<> record(const PassReport &report, const QString &searchFolder, const QString &workFolder,
                    const std::function<bool(const QString &key)> &repeated = {},
                    const QList<PassFailure> &resolved = {});
    // How things stand now, as the figures have it: written where the programs are followed.
    Result<> setStanding(const Figures &now);
    // The counters of every pattern and how things stood when last written.
    Result<Figures> figures() const;
    // What identifies a waiting file or a failure from one pass to the next.
    [[nodiscard]] static QString repeatKey(const PassEvent &event);
    [[nodiscard]] static QString repeatKey(const PassFailure &failure);

    // Newest first: entries at or after since (when valid) whose file name contains fileText
    // (ASCII letters in either case, or the name's bytes exactly), at most limit (-1: all).
    // With failuresOnly, only the failures and the programs' ends that failed.
    Result<QList<HistoryEntry>> entries(const QDateTime &since, const QString &fileText, int limit = -1,
                                        bool failuresOnly = false) const;
    // The entry numbered id, or why there is none.
    Result<HistoryEntry> entry(qint64 id) const;
    // Whether a file of the same name was moved into the end's work folder after it: then the file
    // there is not the one the end's program had.
    Result<bool> movedAgainSince(const HistoryEntry &end) const;
    // Where the file of the failed end was set aside (its path in the failed folder), or why not known.
    Result<QString> setAsideAfter(const HistoryEntry &end) const;
    // The numbers of the failed ends that no start has repeated, oldest first.
    Result<QList<qint64>> failedNotRetried() const;
    // The same entries handed to visit one at a time as they are read, so that memory does not
    // grow with the history; visit returns false to stop.
    Result<> forEachEntry(const QDateTime &since, const QString &fileText, int limit,
                          const std::function<bool(const HistoryEntry &)> &visit, bool failuresOnly = false) const;

    // The file and its connection, for the journal of starts kept in it.
    [[nodiscard]] const QString &path() const { return m_path; }
    [[nodiscard]] const QString &connectionName() const { return m_connectionName; }
    [[nodiscard]] bool isOpen() const { return m_open; }

private:
    Result<> giveStartIdsOnce(QSqlQuery &query);
    // Why a call on a history not opened fails.
    [[nodiscard]] QString notOpen() const;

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
    // The journal of starts, the history opened (and trimmed) at the first use; why not while it
    // cannot be opened.
    [[nodiscard]] Result<StartJournal *> journal(const QDateTime &now);
    // The history itself, to read, opened as journal opens it.
    [[nodiscard]] Result<const History *> history(const QDateTime &now);
    // Written, or why not. isPass: the report is a pass's, which says what lasts; between passes
    // only ends come.
    Result<> record(const PassReport &report, const QString &searchFolder, const QString &workFolder,
                    bool isPass = true);
    // How things stand now, and then the figures as the history has them; once a record has
    // opened the history.
    Result<> setStanding(const Figures &now);
    [[nodiscard]] Result<Figures> figures();
    // The last record failed, and it is the first failure since the last success: news to tell.
    [[nodiscard]] bool failureIsNews() const { return m_failureIsNews; }

private:
    History m_history;
    StartJournal m_journal{m_history};
    bool m_opened = false;
    Result<> m_openProblem = Result<>::success();
    bool m_failing = false;
    bool m_failureIsNews = false;
    QDateTime m_trimmedAt;
    QSet<QString> m_lasting; // what the last pass wrote of its waiting files and problems
    // The problems of rules and folders that last, by their key: written once when they begin,
    // and once more when a pass no longer meets them.
    QHash<QString, PassFailure> m_lastingProblems;
};
