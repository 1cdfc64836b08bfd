#pragma once

#include "engine/dispatchpass.h"
#include "engine/history.h"
#include "engine/problemmemory.h"
#include "engine/programstarts.h"

#include <QString>

#include <functional>
#include <optional>

class Clock;
class FileSystem;
class ProcessLauncher;
struct FolderSettings;

// What one pass, or one look at the programs, came to: what a front end presents.
struct PassOutcome {
    using Attention = ProblemMemory::Attention;
    bool ranPass = false;
    PassReport report; // the whole pass, as the history has it
    // Which of its problems are news, and the report of them that the operator is shown.
    Attention attention = Attention::None;
    PassReport news;
    QString historyProblem; // the history could not be written: told once, until it can again
    int programsFailed = 0; // since the session began: programs that ended badly
    int programsQueued = 0; // now waiting for a program to end
    int programsRunning = 0; // now running

    // "HH:mm 移動 4 件・起動 4 回…", and the pass's files one a line, for a status line that shows
    // the queue as it stands now (programsQueued), not as the pass left it.
    [[nodiscard]] QString summary() const;
    [[nodiscard]] QString files() const;
};

// Everything around one pass and the programs' ends, once: the pass over the folders the program
// has, the history written where passes are made, the starts followed to their ends, and which
// problems are news. The processing service drives it.
class PassSession {
public:
    struct Services {
        FileSystem &files;
        ProcessLauncher &launcher;
        const Clock &clock;
    };

    // settings is the program's record of the folders, read at each pass.
    PassSession(const QString &programFolder, const FolderSettings &settings, Services services);

    // What a pass asks, before each file, to learn that it is to stop.
    void setStopping(std::function<bool()> stopping) { m_stopping = std::move(stopping); }
    // One pass now over rules, recorded in the history unless it is a dry run. Before it, the
    // starts that a Fenlow process which ended left undone are taken on.
    [[nodiscard]] PassOutcome pass(const RuleList &rules, bool dryRun = false);
    // A pass that could not begin, for rules that could not be read: told and recorded as one.
    [[nodiscard]] PassOutcome failedPass(PassFailure failure);
    // Starts again, through the queue and the journal, the programs of the failed ends that the
    // history numbers entryIds, for their files still in the work folder and with the command
    // line their rule has in rules now; each start names the end it repeats. What cannot be
    // started again is a Retry failure of the outcome, and nothing is started for it.
    [[nodiscard]] PassOutcome retry(const QList<qint64> &entryIds, const RuleList &rules);
    // The numbers of the failed ends that no start has repeated yet.
    [[nodiscard]] Result<QList<qint64>> failedNotRetried();
    // The programs' ends since the last call, and the queued starts they made room for; once a
    // second, whether processing is on or not. The first call also takes on what a Fenlow
    // process which ended left undone.
    [[nodiscard]] PassOutcome follow();
    // An outcome that tells nothing but the programs' counts as they stand now.
    [[nodiscard]] PassOutcome standing() const;
    // Nothing queued or running of what this session started.
    [[nodiscard]] bool programsIdle() const { return m_starts.idle(); }
    // Queued starts wait to be tried again after a shortage: they must be looked at again.
    [[nodiscard]] bool startsRetrying() const { return m_starts.retrying(); }
    void waitForEnds(int milliseconds) { m_starts.waitForEnds(milliseconds); }

private:
    // The limits of the starts, as the settings have them now.
    [[nodiscard]] ProgramStarts::Limits limits() const;
    PassOutcome followed(bool adopt);
    [[nodiscard]] PassOutcome passed(PassReport report, const PassOutcome &before);
    void recordFollowed(PassOutcome &outcome);
    // The programs' counts as they stand now, into outcome.
    void takeStanding(PassOutcome &outcome) const;
    // How things stand now into the history, and the figures into the metrics file where one is
    // set, when something changed.
    void publish(PassOutcome &outcome);

    const FolderSettings &m_settings;
    Services m_services;
    ProblemMemory m_problems;
    HistoryRecorder m_history;
    ProgramStarts m_starts;
    bool m_adopted = false; // what departed processes left has been looked at once
    int m_programsFailed = 0;
    std::function<bool()> m_stopping;
    std::optional<Figures> m_published; // as last written
    bool m_metricsFailing = false; // told once, until the file can be written again
};
