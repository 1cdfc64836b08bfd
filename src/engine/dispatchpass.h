#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

#include <functional>
#include <memory>

#include "engine/rules.h"
#include "platform/processlauncher.h"
#include "platform/wildcard.h"

class Clock;
class FileSystem;
class ProgramStarts;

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
    };
    Step step = Step::Folders;
    QString pattern;
    QString file;
    QString reason;
    int waiting = 0; // Rule: how many files stay for a later pass
    QString how; // Program: how it failed, apart from the file ("code 3", "signal 9", "timeout")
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
    };
    Kind kind = Kind::Moved;
    QDateTime time;
    QString pattern;
    QString command;
    QString file;
    qint64 processId = 0;
    qint64 startId = 0; // Started, Queued, Ended: the start's number in the journal
    bool adopted = false; // Started: a start that a Fenlow process which ended left undone
    std::shared_ptr<const ProgramEnd> ended; // Ended; shared, so that an event stays small

    // Ended: how its program ended.
    [[nodiscard]] const ProgramEnd &end() const
    {
        static const ProgramEnd none;
        return ended ? *ended : none;
    }
};

struct PassReport {
    QDateTime startedAt;
    int filesMoved = 0;
    int filesReplaced = 0; // of those moved, how many took the place of a file of the same name
    int programsLaunched = 0;
    int filesWaiting = 0; // still being written, or its namesake's program still runs: left for a later pass
    int programsQueued = 0; // of those moved, how many wait for a program to end before theirs starts
    int programsEnded = 0;
    int programsFailed = 0; // of those ended, how many failed
    QList<PassFailure> failures;
    QList<PassEvent> events; // in the order they happened
};

// What a pass works with besides the rules.
struct PassSetup {
    QString searchFolder;
    QString workFolder;
    FileSystem &files;
    ProcessLauncher &launcher;
    const Clock &clock; // the wall clock, read when a folder is listed
    int settleSeconds = 2; // a file modified this close to the listing waits (0: no such wait)
    bool dryRun = false; // list what would move and start, and change nothing
    // Journals, queues and follows each start; without it programs start at once, unfollowed.
    ProgramStarts *starts = nullptr;
    // Asked to stop: the pass ends before its next file, the rest left for a later pass.
    std::function<bool()> stopping;
    WildcardPattern::Dialect wildcards = WildcardPattern::Dialect::Home; // how patterns match names
};

// What a started program finds in its environment about the file it was started for.
[[nodiscard]] LaunchEnvironment launchEnvironment(const QString &pattern, const QString &searchFolder,
                                                  const QString &workFolder, const QString &name);

// What a start that a Fenlow process which ended left undone says when it is made.
[[nodiscard]] QString adoptedStartText();
// The operator's wording of one failure, and of a pass's failures as one report.
[[nodiscard]] QString describe(const PassFailure &failure);
[[nodiscard]] QString describe(const PassReport &report);
// A pass at a glance: "移動 4 件・起動 4 回", then "・上書き N 件", "・待機 N 件" and "・問題 N 件"
// when there are any.
[[nodiscard]] QString describeCounts(const PassReport &report);
// The pass's files, one line each ("移動 a.txt"), the first max of them.
[[nodiscard]] QStringList describeFiles(const PassReport &report, int max);

// One dispatch pass: for each rule in order, every plain file of the search folder that
// matches its pattern is moved into the work folder and the rule's program launched once for it.
// The first rule whose pattern matches a file owns it: when that rule cannot move the file or
// cannot start its program, the file stays for a later pass and no later rule takes it.
// A failure never ends the pass: the file or rule is passed over and reported. A file still being written waits for a
// later pass, owned all the same. Before the rules, what a process that ended left half done is put back.
[[nodiscard]] PassReport runDispatchPass(const RuleList &rules, const PassSetup &setup);
