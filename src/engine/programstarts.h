#pragma once

#include "engine/dispatchpass.h"
#include "engine/history.h"

#include <QHash>
#include <QSet>
#include <QString>

#include <deque>
#include <memory>

class Clock;
class FileSystem;
class HistoryRecorder;
class ProcessLauncher;

// Every start from its journal entry to its recorded end. A rule's starts are written to the
// journal before its files move; a start runs at once while fewer than maxPrograms of this
// process's programs run, else it waits in a queue and starts, in pass order, as others end;
// each end is recorded with its start's closing. Starts that a Fenlow process which ended left
// undone are taken on once, by one process.
class ProgramStarts {
public:
    struct Limits {
        int maxPrograms = 32; // 0: no limit
        int timeoutSeconds = 0; // 0: none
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
        qint64 id = 0; // in the journal; below 0 when the journal could not be written
        QString file;
        std::shared_ptr<const Rule> rule;
    };
    enum class Begun { Started, Queued, Failed };
    struct Attempt {
        Begun begun = Begun::Failed;
        qint64 processId = 0;
        QString failure;
    };

    ProgramStarts(ProcessLauncher &launcher, FileSystem &files, HistoryRecorder &history, const Clock &clock);
    void setLimits(Limits limits) { m_limits = limits; }

    // The names in workFolder whose program is queued or still runs, for this program folder.
    [[nodiscard]] QSet<QString> namesInUse(const QString &workFolder);
    // Writes a rule's starts to the journal, one transaction; an id for each file, in order.
    [[nodiscard]] QList<qint64> reserve(const QString &pattern, const QString &command, const QStringList &files,
                                        const QString &searchFolder, const QString &workFolder);
    // Starts it now, or queues it behind the limit or the earlier queued ones.
    [[nodiscard]] Attempt start(const Start &start);
    // Reserved starts whose file did not move, or whose program cannot start, leave the journal.
    void drop(const QList<qint64> &ids);

    // What happened since the last call: the ends (failed ones also as failures), the queued
    // starts begun, and, when adopt, the starts that a Fenlow process which ended left.
    [[nodiscard]] PassReport follow(bool adopt);
    // The ends of follow's report are recorded: what kept them can go.
    void recorded(const PassReport &followed);

    [[nodiscard]] int queued() const { return int(m_queue.size()); }
    [[nodiscard]] int running() const { return int(m_running.size()); }
    // Nothing queued, nothing running.
    [[nodiscard]] bool idle() const { return m_queue.empty() && m_running.isEmpty(); }
    void waitForEnds(int milliseconds);

private:
    [[nodiscard]] bool hasRoom() const;
    // Starts it now, or queues it behind the limit or the earlier queued ones; with a report,
    // what happened goes into it.
    Attempt begin(const Start &start, PassReport *report, bool adopted);
    Attempt launch(const Start &start, PassReport *report = nullptr, bool adopted = false);
    void takeEnds(PassReport &report);
    void startQueued(PassReport &report);
    void adopt(PassReport &report);
    void noteEnd(PassReport &report, const Start &start, const ProgramEnd &end);

    ProcessLauncher &m_launcher;
    FileSystem &m_files;
    HistoryRecorder &m_history;
    const Clock &m_clock;
    Limits m_limits;
    std::deque<std::pair<Start, bool>> m_queue; // and whether it was adopted
    QHash<qint64, Start> m_running; // by id
    qint64 m_unjournaled = 0; // ids for starts the journal could not take: -1, -2, ...
    // What the last look at departed owners collected, to let go of once it is recorded.
    struct Collected {
        QList<qint64> ends;
        bool finished = false; // its keeper had ended: every start it left is in this report
    };
    QHash<QByteArray, Collected> m_collected;
};
