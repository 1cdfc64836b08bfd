#include "engine/passsession.h"

#include "startup/foldersettings.h"

#include <algorithm>

using namespace Qt::StringLiterals;

QString PassOutcome::summary() const
{
    return ranPass ? report.startedAt.toString(u"HH:mm"_s) + u' ' + describeCounts(report) : QString();
}

QString PassOutcome::files() const
{
    return describeFiles(report, 20).join(u'\n');
}

PassSession::PassSession(const QString &programFolder, const FolderSettings &settings, Services services)
    : m_settings(settings)
    , m_services(services)
    , m_minuteClock(services.clock)
    , m_history(programFolder)
    , m_starts(services.launcher, services.files, m_history, services.clock)
{
}

PassOutcome PassSession::tick(RuleStore &rules, bool processingOn)
{
    const MinuteClock::Tick tick = m_minuteClock.begin(processingOn);
    PassOutcome outcome;
    if (tick.processingOn && tick.runPass) {
        outcome = pass(rules);
    }
    outcome.processingOn = tick.processingOn;
    outcome.markerVisible = tick.markerVisible;
    m_minuteClock.end(tick);
    return outcome;
}

PassOutcome PassSession::follow()
{
    PassOutcome outcome = followed(!m_adopted);
    m_adopted = true;
    const ProblemMemory::Decision shown = m_problems.takeEnds(outcome.report);
    outcome.attention = shown.attention;
    outcome.news = shown.report;
    recordFollowed(outcome);
    return outcome;
}

PassOutcome PassSession::followed(bool adopt)
{
    m_starts.setLimits({m_settings.maxPrograms, m_settings.programTimeoutSeconds});
    PassOutcome outcome;
    outcome.report = m_starts.follow(adopt);
    m_programsFailed += outcome.report.programsFailed;
    return outcome;
}

void PassSession::recordFollowed(PassOutcome &outcome)
{
    const PassReport &report = outcome.report;
    bool written = true;
    if (!report.events.isEmpty() || !report.failures.isEmpty()) {
        outcome.historyProblem
            = m_history.record(report, m_settings.SearchFolder, m_settings.WorkFolder, outcome.ranPass);
        written = m_history.written();
        // A pass that could not journal its starts has said so already, with this very reason.
        const bool told = std::any_of(report.failures.begin(), report.failures.end(), [&](const PassFailure &failure) {
            return !outcome.historyProblem.isEmpty() && failure.reason.contains(outcome.historyProblem);
        });
        if (told) {
            outcome.historyProblem.clear();
        }
    }
    // What keeps an end goes only once the history has it; until then it is offered again.
    if (written) {
        m_starts.recorded(report);
    } else {
        m_starts.unrecorded(report);
    }
    outcome.programsFailed = m_programsFailed;
    outcome.programsQueued = m_starts.queued();
    outcome.programsRunning = m_starts.running();
}

PassOutcome PassSession::pass(RuleStore &rules, bool dryRun)
{
    PassOutcome outcome;
    PassOutcome before;
    if (!dryRun) {
        before = followed(true);
        m_adopted = true;
    }
    outcome.ranPass = true;
    outcome.processingOn = true;
    m_starts.setLimits({m_settings.maxPrograms, m_settings.programTimeoutSeconds});
    outcome.report = runDispatchPass(rules,
                                     {m_settings.SearchFolder, m_settings.WorkFolder, m_services.files,
                                      m_services.launcher, m_services.clock, m_settings.settleSeconds, dryRun,
                                      dryRun ? nullptr : &m_starts, m_stopping, m_settings.wildcards});
    if (dryRun) {
        // Nothing happened: nothing to remember, nothing to record.
        outcome.news = outcome.report;
        outcome.attention
            = outcome.report.failures.isEmpty() ? ProblemMemory::Attention::None : ProblemMemory::Attention::Raise;
        return outcome;
    }
    // What the starts came to since the last second, and the starts taken on, before the pass.
    PassReport &report = outcome.report;
    if (!before.report.events.isEmpty()) { // rare: a pass may have thousands of events
        report.events = before.report.events + report.events;
    }
    if (!before.report.failures.isEmpty()) {
        report.failures = before.report.failures + report.failures;
    }
    report.programsLaunched += before.report.programsLaunched;
    report.programsQueued += before.report.programsQueued;
    report.programsEnded += before.report.programsEnded;
    report.programsFailed += before.report.programsFailed;
    ProblemMemory::Decision shown = m_problems.take(report, m_settings.SearchFolder, m_settings.WorkFolder);
    outcome.attention = shown.attention;
    outcome.news = std::move(shown.report);
    recordFollowed(outcome);
    return outcome;
}
