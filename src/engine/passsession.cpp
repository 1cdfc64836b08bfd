/*
 * Runs the operations the caller asks for — follow, pass, retry and failedPass — over one set of
 * folder settings, its history, its program starts and its problem memory. Each operation first
 * follows the running programs through followed(): follow and retry ask for adoption of starts
 * left by an ended process only while no operation has run yet, and pass and failedPass ask for it
 * each time. Each ends in recordFollowed, which writes the history, tells the starts whether their
 * ends were kept, and publishes the standing figures. m_published holds the last published figures
 * and m_metricsFailing tells whether the last metrics write failed.
 */
#include "engine/passsession.h"

#include "config/foldersettings.h"
#include "engine/metricsfile.h"
#include "platform/clock.h"

#include <QFileInfo>

#include <algorithm>

using namespace Qt::StringLiterals;

// Empty when no pass ran; otherwise the pass's start as HH:mm followed by its counts, with the
// queue left to be shown elsewhere.
QString PassOutcome::summary() const
{
    return ranPass ? report.startedAt.toString(u"HH:mm"_s) + u' ' + describeCounts(report, QueueCount::Left)
                   : QString();
}

// At most the first 20 file lines, newline-separated.
QString PassOutcome::files() const
{
    return describeFiles(report, 20).join(u'\n');
}

// m_starts receives m_history, so m_history must be declared before m_starts in the class, because
// members are built in declaration order.
PassSession::PassSession(const QString &programFolder, const FolderSettings &settings, Services services)
    : m_settings(settings)
    , m_services(services)
    , m_history(programFolder)
    , m_starts(services.launcher, services.files, m_history, services.clock)
{
}

PassOutcome PassSession::follow()
{
    // Adoption is asked for only until some operation has run; after that m_adopted stays true.
    PassOutcome outcome = followed(!m_adopted);
    m_adopted = true;
    // The problem memory decides which ends are news and how much attention they deserve; the full
    // report is still recorded.
    const ProblemMemory::Decision shown = m_problems.takeEnds(outcome.report);
    outcome.attention = shown.attention;
    outcome.news = shown.report;
    recordFollowed(outcome);
    return outcome;
}

PassOutcome PassSession::standing() const
{
    PassOutcome outcome;
    takeStanding(outcome);
    return outcome;
}

void PassSession::takeStanding(PassOutcome &outcome) const
{
    // m_programsFailed is the session's running total, while the queued and running counts are
    // read from the starts as they stand now.
    outcome.programsFailed = m_programsFailed;
    outcome.programsQueued = m_starts.queued();
    outcome.programsRunning = m_starts.running();
}

ProgramStarts::Limits PassSession::limits() const
{
    // Read from the settings on each call, so changed settings apply at the next follow or pass;
    // the order follows the Limits fields.
    return {m_settings.maxPrograms, m_settings.programTimeoutSeconds, m_settings.retries, m_settings.retryDelaySeconds,
            m_settings.failedFolder};
}

PassOutcome PassSession::followed(bool adopt)
{
    m_starts.setLimits(limits());
    PassOutcome outcome;
    // Only the EndsReport part is filled, so filesReplaced and filesWaiting start at zero and
    // ranPass stays false.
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
        // A follow that saw no event and no failure writes nothing and leaves written true.
        const Result<> recorded
            = m_history.record(report, m_settings.SearchFolder, m_settings.WorkFolder, outcome.ranPass);
        written = recorded.ok();
        // A pass that could not journal its starts has said so already, with this very reason.
        const bool told = !recorded
            && std::any_of(report.failures.begin(), report.failures.end(),
                           [&](const PassFailure &failure) { return failure.reason.contains(recorded.reason()); });
        // A history error is shown only if the history says it is news and no failure already
        // carries the same reason.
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
    takeStanding(outcome);
    publish(outcome);
}

void PassSession::publish(PassOutcome &outcome)
{
    // Starts from the last published figures: lastPass and problems change only with a pass, and
    // problems counts failures other than a program's.
    Figures now = m_published.value_or(Figures{});
    now.programsRunning = outcome.programsRunning;
    now.programsQueued = outcome.programsQueued;
    if (outcome.ranPass) {
        now.lastPass = outcome.report.startedAt;
        now.problems
            = int(std::count_if(outcome.report.failures.begin(), outcome.report.failures.end(),
                                [](const PassFailure &failure) { return failure.step != PassFailure::Step::Program; }));
    }
    // The first publish always goes ahead; later ones go ahead only when something happened or the
    // running or queued count moved.
    const bool changed = !m_published || outcome.ranPass || !outcome.report.events.isEmpty()
        || !outcome.report.failures.isEmpty() || now.programsRunning != m_published->programsRunning
        || now.programsQueued != m_published->programsQueued;
    if (!changed || !m_history.setStanding(now)) {
        return; // a history that cannot be written is told where it is written
    }
    // m_published changes only after setStanding succeeds, so a failed write is retried at the
    // next publish.
    m_published = now;
    if (m_settings.metricsFile.isEmpty()) {
        return;
    }
    // The metrics file is built from the history's own figures, not from now, so its per-rule
    // counts come from the history.
    const Result<Figures> figures = m_history.figures();
    const Result<> written
        = figures ? MetricsFile::write(m_settings.metricsFile, figures.value()) : Result<>::failure(figures.reason());
    // A metrics error is reported only on the first failure in a row and only if no history
    // problem is already shown; for example three failed writes report once, and a success clears
    // m_metricsFailing.
    if (!written && !m_metricsFailing && outcome.historyProblem.isEmpty()) {
        outcome.historyProblem = written.reason();
    }
    m_metricsFailing = !written;
}

PassOutcome PassSession::pass(const RuleList &rules, bool dryRun)
{
    // A dry run follows nothing, gives the dispatch no starts (nullptr) and takes on nothing; a
    // real pass follows first, so ends are reported before its own events.
    PassOutcome before;
    if (!dryRun) {
        before = followed(true);
        m_adopted = true;
    }
    m_starts.setLimits(limits());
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
        // Without the problem memory, a dry run raises attention whenever it met any failure.
        outcome.attention
            = outcome.news.failures.isEmpty() ? ProblemMemory::Attention::None : ProblemMemory::Attention::Raise;
        return outcome;
    }
    return passed(std::move(report), before);
}

// Fails with the history's reason when the history cannot be read at the present time.
Result<QList<qint64>> PassSession::failedNotRetried()
{
    const Result<const History *> history = m_history.history(m_services.clock.now());
    return history ? history.value()->failedNotRetried() : Result<QList<qint64>>::failure(history.reason());
}

// Each id is checked in order: it must be a failed end, its rule must still exist, no namesake may
// have moved in since, the file must be back in the work folder and not in use, and it must be
// reserved, placed and started. Any refusal adds a Retry failure and moves to the next id, so one
// bad id does not stop the rest.
PassOutcome PassSession::retry(const QList<qint64> &entryIds, const RuleList &rules)
{
    PassOutcome outcome = followed(!m_adopted);
    m_adopted = true;
    PassReport &report = outcome.report;
    report.startedAt = m_services.clock.now();
    const auto refuse = [&report](const QString &pattern, const QString &file, const QString &reason) {
        report.failures.append({PassFailure::Step::Retry, pattern, file, reason, 0, {}});
    };
    const Result<const History *> history = m_history.history(report.startedAt);
    if (!history) {
        refuse({}, {}, history.reason());
    }
    // With an unreadable history the loop runs over nothing, so value() is never called on the
    // failed result.
    for (const qint64 id : history ? entryIds : QList<qint64>{}) {
        const Result<HistoryEntry> read = history.value()->entry(id);
        if (!read) {
            refuse({}, {}, read.reason());
            continue;
        }
        const HistoryEntry &failed = read.value();
        if (failed.kind != Outcome::Ended || !failed.end.failed()) {
            refuse(failed.pattern, failed.file, u"番号 %1 は失敗したプログラムの終了ではありません"_s.arg(id));
            continue;
        }
        // The rule as it stands now: its command line may have been mended since.
        const auto rule = std::find_if(rules.begin(), rules.end(),
                                       [&](const Rule &candidate) { return candidate.pattern == failed.pattern; });
        if (rule == rules.end()) {
            refuse(failed.pattern, failed.file, u"規則「%1」はもうありません"_s.arg(failed.pattern));
            continue;
        }
        // Only the very file its program had: not a namesake that came after it.
        if (const Result<bool> again = history.value()->movedAgainSince(failed); !again || again.value()) {
            refuse(failed.pattern, failed.file,
                   again ? u"その後に同じ名前のファイルが作業フォルダへ移されています"_s : again.reason());
            continue;
        }
        // A file set aside in the failed folder is taken back first, under its name where it is free.
        QString file = failed.file;
        // The file is missing from the work folder, so the path it was set aside under is looked
        // up and the file moved back, possibly under a new free name.
        if (!m_services.files.stampOf(failed.workFolder, file)) {
            const Result<QString> setAside = history.value()->setAsideAfter(failed);
            const Result<QString> back = setAside
                ? m_services.files.setAside(QFileInfo(setAside.value()).path(), QFileInfo(setAside.value()).fileName(),
                                            failed.workFolder, failed.file)
                : Result<QString>::failure(u"作業フォルダ %1 にもうありません"_s.arg(failed.workFolder));
            if (!back) {
                refuse(failed.pattern, failed.file,
                       setAside
                           ? u"失敗フォルダの %1 を作業フォルダへ戻せません: %2"_s.arg(setAside.value(), back.reason())
                           : back.reason());
                continue;
            }
            file = back.value();
        }
        // The stamp is read again, since the file may just have been moved back.
        const std::optional<FileStamp> stamp = m_services.files.stampOf(failed.workFolder, file);
        if (!stamp) {
            refuse(failed.pattern, file, u"作業フォルダ %1 にもうありません"_s.arg(failed.workFolder));
            continue;
        }
        if (m_starts.namesInUse(failed.workFolder).contains(file)) {
            refuse(failed.pattern, file, u"そのファイルのプログラムが起動待ちか実行中です"_s);
            continue;
        }
        const Result<QList<qint64>> reserved
            = m_starts.reserve(rule->pattern, rule->command, {file}, failed.searchFolder, failed.workFolder, true);
        if (!reserved) {
            refuse(failed.pattern, file, reserved.reason());
            continue;
        }
        // One file was reserved, so its start number is the first value; from here each failure
        // drops the reservation before refusing.
        const qint64 startId = reserved.value().value(0);
        if (const Result<> noted = m_starts.notePlaced(startId, *stamp); !noted) {
            m_starts.drop({startId});
            refuse(failed.pattern, file, noted.reason());
            continue;
        }
        const auto startRule = std::make_shared<const ProgramStarts::Rule>(
            ProgramStarts::Rule{rule->pattern, rule->command, failed.searchFolder, failed.workFolder});
        const QDateTime startedAt = m_services.clock.now();
        // id goes with the start, so the new start records which failed end it repeats.
        const ProgramStarts::Attempt attempt = m_starts.start({startId, file, startRule, id});
        if (!attempt) {
            m_starts.drop({startId});
            refuse(failed.pattern, file, attempt.reason());
            continue;
        }
        const bool queued = attempt.value().queued;
        // A start that must wait for a running program counts as queued, otherwise as launched,
        // and its event kind matches.
        ++(queued ? report.programsQueued : report.programsLaunched);
        report.events.append(PassEvent::make(
            queued ? PassEvent::Kind::Queued : PassEvent::Kind::Started, startedAt, rule->pattern, rule->command, file,
            {.processId = attempt.value().processId, .startId = startId, .retryOf = id}));
    }
    // Attention is raised only when some id was refused; otherwise news and attention keep their
    // defaults.
    if (!report.failures.isEmpty()) {
        outcome.news = report;
        outcome.attention = ProblemMemory::Attention::Raise;
    }
    recordFollowed(outcome);
    return outcome;
}

// A pass that failed before dispatch still follows the programs and is recorded like a pass, with
// this one failure and zero counts.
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
    // The problem memory sees the combined report, so ends from before the pass and its own
    // failures are weighed together.
    ProblemMemory::Decision shown = m_problems.take(passReport, m_settings.SearchFolder, m_settings.WorkFolder);
    outcome.attention = shown.attention;
    outcome.news = std::move(shown.report);
    recordFollowed(outcome);
    return outcome;
}
