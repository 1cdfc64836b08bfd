#pragma once

#include "platform/filesystem.h"
#include "platform/result.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>

#include <optional>
#include <utility>

// Variables added to a started program's environment (name, value), over those it inherits.
using LaunchEnvironment = QList<std::pair<QString, QString>>;

// One program to start: id is the start's number in the journal of starts, by which its end
// comes back.
struct StartOrder {
    qint64 id = 0;
    QString commandLine;
    LaunchEnvironment environment;
    int timeoutSeconds = 0; // past it the program is stopped (0: no limit)
};

// What a start came to: the started process's id, or why it did not start (a shortage of
// processes or memory, or a keeper that did not answer: it may start later).
using Launched = Result<qint64>;

// How a started program ended.
struct ProgramEnd {
    qint64 id = 0;
    qint64 processId = 0;
    std::optional<int> exitCode; // when it exited
    std::optional<int> signal; // when a signal ended it
    double seconds = 0;
    QDateTime endedAt; // when it ended, when known
    bool timedOut = false; // stopped for running past its time
    bool unknown = false; // whatever watched it ended first: how it ended is not known
    QByteArray output; // the last of its standard output and error

    // A non-zero code, a signal, a timeout, or an end nobody saw.
    [[nodiscard]] bool failed() const { return unknown || timedOut || !exitCode || *exitCode != 0; }
};

// What a start's file was to be in the work folder, noted just before it was put there.
struct PlacedFile {
    FileStamp stamp;
    QDateTime at;
};

// The starts of a Fenlow process on this host that has ended: which of its files it placed in
// the work folder, which of its programs started (id -> process id), and which ended, as its
// keepers recorded them.
struct DepartedStarts {
    QByteArray owner;
    bool stillWatched = false; // a keeper of it still waits for programs that run
    bool keptPlaced = false; // it noted its placed files (an older Fenlow did not)
    QHash<qint64, PlacedFile> placed;
    QHash<qint64, qint64> started;
    QList<ProgramEnd> ends;
    QStringList problems; // records refused as malformed or of another version, for the operator
};

// What each Fenlow process of this host keeps in its folder of starts, so that a later one can
// take on what it left: its name, the files it placed for its starts, and its keepers' records.
class StartsFolder {
public:
    virtual ~StartsFolder() = default;
    // This process's name in the journal of starts ("HOST~TOKEN"), alive as long as it is; its
    // folder of starts made at the first call. Fails, with the operator's reason, when that
    // folder cannot be made or is not Fenlow's user's alone.
    virtual Result<QByteArray> owner() = 0;
    // Notes, durably for this process's end, what the file of start id will be in the work
    // folder; called just before the file is put there, or when a start is taken on.
    virtual Result<> notePlaced(qint64 id, const PlacedFile &placed) = 0;
    // Whether owner is alive, as far as this host can tell (another host's always is).
    virtual bool ownerIsAlive(const QByteArray &owner) = 0;
    // What the Fenlow processes of this host that have ended left.
    virtual QList<DepartedStarts> departed() = 0;
    // The given ends are recorded: what kept them can go. finished: everything a departed owner
    // left is recorded, its keeper having ended before departed looked; its folder can go.
    virtual void recorded(const QByteArray &owner, const QList<qint64> &ends, bool finished = false) = 0;
};

// Starts the rules' programs and follows each to its end.
class ProcessLauncher {
public:
    // How long a start waits for its keeper's answer before the keeper is let go.
    static constexpr int AnswerMilliseconds = 1500;

    virtual ~ProcessLauncher() = default;
    // Whether commandLine looks startable; refused when it is empty or its program is not
    // found or not executable.
    virtual Result<> canStart(const QString &commandLine) = 0;
    // Starts the program without waiting for it. Its end comes back
    // through takeEnds, also when this process has ended meanwhile (then to a later one, through
    // departed).
    virtual Launched launch(const StartOrder &order) = 0;
    // The ends noticed since the last call, without waiting.
    virtual QList<ProgramEnd> takeEnds() = 0;
    // Waits until an end may have come, at most milliseconds.
    virtual void waitForEnds(int milliseconds) = 0;
    // How to learn of ends without asking: a descriptor that becomes readable when one may have
    // come, whether some are already waiting to be taken (read while a start was answered), and
    // whether a keeper let go must be looked at now and then (its ends come through its folder).
    struct EndsWatch {
        std::optional<int> descriptor;
        bool waiting = false;
        bool look = false;
    };
    [[nodiscard]] virtual EndsWatch endsWatch() const = 0;
    // Programs started and not yet seen to end.
    [[nodiscard]] virtual int runningCount() const = 0;
    // What this process's starts leave behind for a later one.
    [[nodiscard]] virtual StartsFolder &startsFolder() = 0;
};
