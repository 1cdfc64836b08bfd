#pragma once

#include "engine/history.h"
#include "engine/passreport.h"

#include <QHash>
#include <QSet>
#include <QString>

#include <deque>
#include <memory>

class Clock;
class FileSystem;
class HistoryRecorder;
class ProcessLauncher;
class StartsFolder;

// What a started program finds in its environment about the file it was started for.
[[nodiscard]] LaunchEnvironment launchEnvironment(const QString &pattern, const QString &searchFolder,
                                                  const QString &workFolder, const QString &name);

// Every start from its journal entry to its recorded end, through its states:
//   reserved  written to the journal before its file moves (a rule's starts in one transaction)
//   moved     its file noted as placed in the work folder (device, inode, size and time), just
//             before the rename that put it there
//   started   its program started by a keeper, which logs it
//   ended     its program's whole process tree ended, recorded by the keeper
//   recorded  its end in the history, in the same transaction as its journal entry's closing
// A start runs at once while fewer than maxPrograms of this process's programs run, else it
// waits in a queue and starts, in pass order, as others end. Starts that a Fenlow process which
// ended left undone are taken on once, by one process, and only for the very file they were made
// for: a namesake from an earlier pass is never started again.
class ProgramStarts {
public:
    struct Limits {
        int maxPrograms = 32; // 0: no limit
        int timeoutSeconds = 0; // 0: none
        int retries = 0; // a failed program is started again this many times before it counts as failed
        int retryDelaySeconds = 30; // before the first try again, doubled for each later one
        QString failedFolder{}; // where a file whose program failed for the last time goes; none when empty
    };
    // The rule a start is made for, shared by its starts (a queue may hold many thousands).
    struct Rule {
        QString pattern;
        QString command;
        QString searchFolder;
        QString workFolder;
    };
    // One start to make.
    struct Start {
        qint64 id = 0; // in the journal
        QString file;
        std::shared_ptr<const Rule> rule;
        qint64 retryOf = 0; // the history's number of the failed end it repeats
        int attempt = 0; // 0: the first start; n: the n-th try again after a failure
        int attempts = 0; // the tries again there are in all, as they were when it failed first
    };
    // How a start began: its program started (processId), or it waits in the queue.
    struct Begun {
        bool queued = false;
        qint64 processId = 0;
    };
    // Begun, or why its program cannot start.
    using Attempt = Result<Begun>;

    ProgramStarts(ProcessLauncher &launcher, FileSystem &files, HistoryRecorder &history, const Clock &clock);
    void setLimits(Limits limits) { m_limits = limits; }

    // The names in workFolder whose program is queued or still runs, for this program folder.
    [[nodiscard]] QSet<QString> namesInUse(const QString &workFolder);
    // Writes a rule's starts to the journal, one transaction; an id for each file, in order.
    // Fails, with the operator's reason, when they cannot be recorded: nothing may move then.
    // inWorkFolder: the files are in the work folder already (a start made again): no move follows.
    [[nodiscard]] Result<QList<qint64>> reserve(const QString &pattern, const QString &command,
                                                const QStringList &files, const QString &searchFolder,
                                                const QString &workFolder, bool inWorkFolder = false);
    // Notes what start id's file will be in the work folder, before it is put there.
    [[nodiscard]] Result<> notePlaced(qint64 id, const FileStamp &stamp);
    // Starts it now, or queues it behind the limit or the earlier queued ones.
    [[nodiscard]] Attempt start(const Start &start);
    // Reserved starts whose file did not move, or whose program cannot start, leave the journal.
    void drop(const QList<qint64> &ids);

    // What happened since the last call: the ends (failed ones also as failures), the queued
    // starts begun, and, when adopt, the starts that a Fenlow process which ended left.
    [[nodiscard]] EndsReport follow(bool adopt);
    // The ends of follow's report are recorded: what kept them can go.
    void recorded(const EndsReport &followed);
    // The history could not take follow's report: its ends come again with the next follow.
    void unrecorded(const EndsReport &followed);

    [[nodiscard]] int queued() const { return int(m_queue.size()); }
    [[nodiscard]] int running() const { return int(m_running.size()); }
    // Nothing queued, nothing running.
    [[nodiscard]] bool idle() const { return m_queue.empty() && m_running.isEmpty() && m_tries.empty(); }
    // Starts wait for a time, not for an end: queued ones after a shortage, or a failed program's
    // next try. Whether or not a program ends, they must be looked at again.
    [[nodiscard]] bool retrying() const { return (!m_queue.empty() && m_retryAt.isValid()) || !m_tries.empty(); }
    void waitForEnds(int milliseconds);

private:
    [[nodiscard]] bool hasRoom() const;
    [[nodiscard]] bool waitsForResources() const;
    // Starts it now, or queues it behind the limit or the earlier queued ones; with a report,
    // what happened goes into it.
    Attempt begin(const Start &start, EndsReport *report, bool adopted);
    Attempt launch(const Start &start, EndsReport *report = nullptr, bool adopted = false);
    void takeEnds(EndsReport &report);
    void startQueued(EndsReport &report);
    // What Fenlow processes of this host that ended left: ends recorded, starts taken on.
    void adopt(EndsReport &report);
    [[nodiscard]] QHash<QByteArray, DepartedStarts> departedOwners(EndsReport &report);
    // Their ends and unknown ends noted; the open starts that never started and may be taken on.
    [[nodiscard]] QList<JournalStart> settleDeparted(EndsReport &report, const QList<JournalStart> &open,
                                                     const QByteArray &owner,
                                                     const QHash<QByteArray, DepartedStarts> &departed);
    // Takes on each whose very file is in the work folder; drops those whose file is not.
    void takeOn(EndsReport &report, StartJournal &journal, const QByteArray &owner,
                const QList<JournalStart> &unstarted, const QHash<QByteArray, DepartedStarts> &departed);
    // failed counts: the end is a failure to tell (no try is left).
    void noteEnd(EndsReport &report, const Start &start, const ProgramEnd &end, bool failureCounts = true);
    // A file whose program failed for the last time goes into the failed folder, when there is one.
    void setAside(EndsReport &report, const Start &start);
    // The failed programs whose next try is due are started again, for their files still there.
    void startDueTries(EndsReport &report);
    void noteMoved(EndsReport &report, const Start &start, const QDateTime &at);
    // Whether a departed owner's start whose program never started is to be made now.
    [[nodiscard]] std::optional<PlacedFile> takesOn(const JournalStart &row, const DepartedStarts &left);
    void shortOfResources(EndsReport *report, const QString &reason);

    ProcessLauncher &m_launcher;
    StartsFolder &m_folder; // the launcher's: this process's name, its placing notes, what ended ones left
    FileSystem &m_files;
    HistoryRecorder &m_history;
    const Clock &m_clock;
    Limits m_limits;
    std::deque<std::pair<Start, bool>> m_queue; // and whether it was adopted
    // Failed programs to start again, each with the time of its next try, in the order they failed.
    std::deque<std::pair<Start, QDateTime>> m_tries;
    QHash<qint64, Start> m_running; // by id
    // What the last look at departed owners collected, to let go of once it is recorded.
    struct Collected {
        QList<qint64> ends;
        bool finished = false; // its keeper had ended: every start it left is in this report
    };
    QHash<QByteArray, Collected> m_collected;
    // Ends taken in and not yet in the history: their names are free, and they are offered to
    // the history again until it takes them.
    QSet<qint64> m_settled;
    QList<PassEvent> m_unrecorded;
    // When each departed owner with a live keeper was first seen gone: its last request to its
    // keeper may still be answered until the keeper's deadline has passed.
    QHash<QByteArray, qint64> m_goneSince;
    // Short of processes or memory: the queue waits, longer each time, and says so once.
    QDateTime m_retryAt;
    int m_backOffSeconds = 0;
    QDateTime m_shortSince;
    bool m_shortTold = false;
};
