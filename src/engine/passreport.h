#pragma once

#include "platform/processlauncher.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <memory>

// The words of a pass: what it did with each file (events), what failed (failures), and its
// counts. The operator's wording of them is in engine/outcomes.h.

// One failure of a pass: which rule and file, at which step, and the system's reason.
struct PassFailure {
    enum class Step {
        Folders, // the folder texts: nothing was moved
        Rule, // the rule's program cannot start: its files (waiting of them) stay in the search folder
        Move, // the file is still in the search folder
        Launch, // the file is in the work folder; its program did not start
        Store, // a change typed into the current rule could not be written
        Leftover, // a move that a process which ended left half done could not be put back
        Caution, // something about the folders the operator should know, told once; the pass went on
        Program, // a started program ended with a non-zero code, a signal, or past its time
        Retry, // a failed start asked to be made again could not be: nothing was started
    };
    Step step = Step::Folders;
    QString pattern;
    QString file;
    QString reason;
    int waiting = 0; // Rule: how many files stay for a later pass
    QString how; // Program: how it failed, apart from the file ("code 3", "signal 9", "timeout")
    QString command{}; // the rule's command line, where the failure is the rule's
};

// One thing a pass did with one file, for the history and the operator's lines.
struct PassEvent {
    enum class Kind {
        Moved, // into the work folder
        Replaced, // into the work folder, in place of a file of the same name there
        Started, // its rule's program, processId
        Waiting, // still being written: left for a later pass
        WouldMove, // a dry run: would be moved, and the program started
        Queued, // its program waits for one of those running to end
        Ended, // its program ended: end
        SetAside, // its program failed for the last time: moved from the work folder into the failed folder, as
                  // placedAs
    };
    Kind kind = Kind::Moved;
    QDateTime time;
    QString pattern;
    QString command;
    QString file;
    qint64 processId = 0;
    qint64 startId = 0; // Started, Queued, Ended: the start's number in the journal
    bool adopted = false; // Started, Queued: a start that a Fenlow process which ended left undone
    std::shared_ptr<const ProgramEnd> ended; // Ended; shared, so that an event stays small
    qint64 retryOf = 0; // Started, Queued: the history's number of the failed end it repeats
    int attempt = 0; // Started, Queued: 0 for a first start, n for the n-th try after a failure
    int attempts = 0; // and how many tries after a failure there are in all
    QString placedAs{}; // SetAside: its path in the failed folder

    // What an event holds besides its kind, time, rule and file, as its kind needs it.
    struct Details {
        qint64 processId = 0;
        qint64 startId = 0;
        bool adopted = false;
        std::shared_ptr<const ProgramEnd> ended{};
        qint64 retryOf = 0;
        int attempt = 0;
        int attempts = 0;
    };
    // The one way to make an event: PassEvent::make(Kind::Started, at, pattern, command, file,
    // {.processId = pid, .startId = id}).
    [[nodiscard]] static PassEvent make(Kind kind, QDateTime time, QString pattern, QString command, QString file,
                                        Details details);
    [[nodiscard]] static PassEvent make(Kind kind, QDateTime time, QString pattern, QString command, QString file);

    // Ended: how its program ended.
    [[nodiscard]] const ProgramEnd &end() const
    {
        static const ProgramEnd none;
        return ended ? *ended : none;
    }
};

// What following the programs came to: their ends, the queued starts those made room for, and
// what Fenlow processes that ended left (their ends, the moves they never wrote, the starts
// taken on). No pass happened.
struct EndsReport {
    QDateTime startedAt; // when it was looked
    int filesMoved = 0;
    int programsLaunched = 0;
    int programsQueued = 0; // of those moved, how many wait for a program to end before theirs starts
    int programsEnded = 0;
    int programsFailed = 0; // of those ended, how many failed
    QList<PassFailure> failures;
    QList<PassEvent> events; // in the order they happened
};

// What one pass did: the files it moved and left, the programs it started, and what it failed at.
struct PassReport : EndsReport {
    int filesReplaced = 0; // of those moved, how many took the place of a file of the same name
    int filesWaiting = 0; // still being written, or its namesake's program still runs: left for a later pass

    // What came before the pass (the programs followed since the last look, the starts taken
    // on) goes in front of its report, counts and all.
    void takeEarlier(const EndsReport &earlier);
};

inline PassEvent PassEvent::make(Kind kind, QDateTime time, QString pattern, QString command, QString file,
                                 Details details)
{
    return {kind,
            std::move(time),
            std::move(pattern),
            std::move(command),
            std::move(file),
            details.processId,
            details.startId,
            details.adopted,
            std::move(details.ended),
            details.retryOf,
            details.attempt,
            details.attempts};
}

inline PassEvent PassEvent::make(Kind kind, QDateTime time, QString pattern, QString command, QString file)
{
    return make(kind, std::move(time), std::move(pattern), std::move(command), std::move(file), Details{});
}
