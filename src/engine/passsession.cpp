#include "engine/passsession.h"

#include "config/foldersettings.h"
#include "platform/clock.h"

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
    , m_history(programFolder)
    , m_starts(services.launcher, services.files, m_history, services.clock)
{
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
    outcome.report = PassReport{m_starts.follow(adopt)}; // no pass: only what the programs came to
    m_programsFailed += outcome.report.programsFailed;
    return outcome;
}

void PassSession::recordFollowed(PassOutcome &outcome)
{
    const PassReport &report = outcome.report;
    bool written = true;
    // A pass is always recorded, also with nothing in it: that a problem is gone is news too.
    if (outcome.ranPass || !report.events.isEmpty() || !report.failures.isEmpty()) {
        const Result<> recorded
            = m_history.record(report, m_settings.SearchFolder, m_settings.WorkFolder, outcome.ranPass);
        written = recorded.ok();
        // A pass that could not journal its starts has said so already, with this very reason.
        const bool told = !recorded
            && std::any_of(report.failures.begin(), report.failures.end(),
                           [&](const PassFailure &failure) { return failure.reason.contains(recorded.reason()); });
        if (!recorded && m_history.failureIsNews() && !told) {
            outcome.historyProblem = recorded.reason();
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

PassOutcome PassSession::pass(const RuleList &rules, bool dryRun)
{
    PassOutcome before;
    if (!dryRun) {
        before = followed(true);
        m_adopted = true;
    }
    m_starts.setLimits({m_settings.maxPrograms, m_settings.programTimeoutSeconds});
    PassReport report = runDispatchPass(rules,
                                        {m_settings.SearchFolder, m_settings.WorkFolder, m_services.files,
                                         m_services.launcher, m_services.clock, m_settings.settleSeconds, dryRun,
                                         dryRun ? nullptr : &m_starts, m_stopping, m_settings.wildcards});
    if (dryRun) {
        // Nothing happened: nothing to remember, nothing to record.
        PassOutcome outcome;
        outcome.ranPass = true;
        outcome.report = report;
        outcome.news = std::move(report);
        outcome.attention
            = outcome.news.failures.isEmpty() ? ProblemMemory::Attention::None : ProblemMemory::Attention::Raise;
        return outcome;
    }
    return passed(std::move(report), before);
}

PassOutcome PassSession::failedPass(PassFailure failure)
{
    const PassOutcome before = followed(true);
    m_adopted = true;
    PassReport report;
    report.startedAt = m_services.clock.now();
    report.failures.append(std::move(failure));
    return passed(std::move(report), before);
}

PassOutcome PassSession::passed(PassReport report, const PassOutcome &before)
{
    PassOutcome outcome;
    outcome.ranPass = true;
    outcome.report = std::move(report);
    // What the starts came to since the last look, and the starts taken on, before the pass.
    PassReport &passReport = outcome.report;
    passReport.takeEarlier(before.report);
    ProblemMemory::Decision shown = m_problems.take(passReport, m_settings.SearchFolder, m_settings.WorkFolder);
    outcome.attention = shown.attention;
    outcome.news = std::move(shown.report);
    recordFollowed(outcome);
    return outcome;
}
