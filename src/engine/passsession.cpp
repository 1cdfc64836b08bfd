#include "engine/passsession.h"

#include "startup/foldersettings.h"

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

PassOutcome PassSession::pass(RuleStore &rules, bool dryRun)
{
    PassOutcome outcome;
    outcome.ranPass = true;
    outcome.processingOn = true;
    outcome.report = runDispatchPass(rules,
                                     {m_settings.SearchFolder, m_settings.WorkFolder, m_services.files,
                                      m_services.launcher, m_services.clock, m_settings.settleSeconds, dryRun});
    if (dryRun) {
        // Nothing happened: nothing to remember, nothing to record.
        outcome.news = outcome.report;
        outcome.attention
            = outcome.report.failures.isEmpty() ? ProblemMemory::Attention::None : ProblemMemory::Attention::Raise;
        return outcome;
    }
    ProblemMemory::Decision shown = m_problems.take(outcome.report, m_settings.SearchFolder, m_settings.WorkFolder);
    outcome.attention = shown.attention;
    outcome.news = std::move(shown.report);
    outcome.historyProblem = m_history.record(outcome.report, m_settings.SearchFolder, m_settings.WorkFolder);
    return outcome;
}
