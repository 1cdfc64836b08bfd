#include "engine/programstarts.h"

#include "platform/clock.h"
#include "platform/filesystem.h"
#include "platform/processlauncher.h"

using namespace Qt::StringLiterals;

namespace {

std::shared_ptr<const ProgramStarts::Rule> ruleOf(const JournalStart &row)
{
    return std::make_shared<const ProgramStarts::Rule>(
        ProgramStarts::Rule{row.pattern, row.command, row.searchFolder, row.workFolder});
}

} // namespace

ProgramStarts::ProgramStarts(ProcessLauncher &launcher, FileSystem &files, HistoryRecorder &history, const Clock &clock)
    : m_launcher(launcher)
    , m_files(files)
    , m_history(history)
    , m_clock(clock)
{
}

QSet<QString> ProgramStarts::namesInUse(const QString &workFolder)
{
    QSet<QString> names;
    // Every Fenlow process's open starts on this program folder, the window's and the service's.
    if (History *journal = m_history.journal(m_clock.now())) {
        if (const Result<QList<JournalStart>> open = journal->openStarts(workFolder)) {
            for (const JournalStart &start : open.value()) {
                names.insert(start.file);
            }
        }
    }
    for (const Start &start : std::as_const(m_running)) {
        if (start.rule->workFolder == workFolder) {
            names.insert(start.file);
        }
    }
    for (const auto &[start, adopted] : m_queue) {
        if (start.rule->workFolder == workFolder) {
            names.insert(start.file);
        }
    }
    return names;
}

QList<qint64> ProgramStarts::reserve(const QString &pattern, const QString &command, const QStringList &files,
                                     const QString &searchFolder, const QString &workFolder)
{
    const QByteArray owner = m_launcher.owner();
    if (History *journal = m_history.journal(m_clock.now()); journal && !owner.isEmpty()) {
        const Result<QList<qint64>> ids
            = journal->reserveStarts(owner, pattern, command, files, searchFolder, workFolder, m_clock.now());
        if (ids) {
            return ids.value();
        }
    }
    // Without a journal the programs still start; only a crash could lose one of them.
    QList<qint64> ids;
    for (qsizetype i = 0; i < files.size(); ++i) {
        ids.append(--m_unjournaled);
    }
    return ids;
}

void ProgramStarts::drop(const QList<qint64> &ids)
{
    QList<qint64> journaled;
    for (const qint64 id : ids) {
        if (id > 0) {
            journaled.append(id);
        }
    }
    if (History *journal = m_history.journal(m_clock.now()); journal && !journaled.isEmpty()) {
        [[maybe_unused]] const Result<> dropped = journal->dropStarts(journaled);
    }
}

bool ProgramStarts::hasRoom() const
{
    return m_limits.maxPrograms <= 0 || m_launcher.runningCount() < m_limits.maxPrograms;
}

ProgramStarts::Attempt ProgramStarts::start(const Start &start)
{
    return begin(start, nullptr, false);
}

ProgramStarts::Attempt ProgramStarts::begin(const Start &start, PassReport *report, bool adopted)
{
    // Pass order: nothing overtakes a start already waiting.
    if (!m_queue.empty() || !hasRoom()) {
        m_queue.emplace_back(start, adopted);
        return {Begun::Queued, 0, {}};
    }
    return launch(start, report, adopted);
}

ProgramStarts::Attempt ProgramStarts::launch(const Start &start, PassReport *report, bool adopted)
{
    // A start's time is before the program runs: a quick one may end before the answer comes.
    const QDateTime startedAt = m_clock.now();
    const Launched launched = m_launcher.launch(
        {start.id, start.rule->command,
         launchEnvironment(start.rule->pattern, start.rule->searchFolder, start.rule->workFolder, start.file),
         m_limits.timeoutSeconds});
    if (launched) {
        m_running.insert(start.id, start);
        if (report) {
            ++report->programsLaunched;
            report->events.append({PassEvent::Kind::Started,
                                   startedAt,
                                   start.rule->pattern,
                                   start.rule->command,
                                   start.file,
                                   launched.processId,
                                   start.id,
                                   adopted,
                                   {}});
        }
        return {Begun::Started, launched.processId, {}};
    }
    if (launched.transient) {
        // Short of processes or memory: it waits its turn again, first in line.
        m_queue.emplace_front(start, adopted);
        return {Begun::Queued, 0, {}};
    }
    if (report) {
        report->failures.append({PassFailure::Step::Launch, start.rule->pattern, start.file, launched.failure, 0, {}});
        drop({start.id});
    }
    return {Begun::Failed, 0, launched.failure};
}

void ProgramStarts::waitForEnds(int milliseconds)
{
    m_launcher.waitForEnds(milliseconds);
}

PassReport ProgramStarts::follow(bool adopt)
{
    PassReport report;
    report.startedAt = m_clock.now();
    takeEnds(report);
    if (adopt) {
        this->adopt(report);
    }
    startQueued(report);
    return report;
}

void ProgramStarts::noteEnd(PassReport &report, const Start &start, const ProgramEnd &end)
{
    ++report.programsEnded;
    // An end that a keeper recorded while no Fenlow looked is told with its own time.
    PassEvent event{PassEvent::Kind::Ended,
                    end.endedAt.isValid() ? end.endedAt : m_clock.now(),
                    start.rule->pattern,
                    start.rule->command,
                    start.file,
                    end.processId,
                    start.id,
                    false,
                    std::make_shared<const ProgramEnd>(end)};
    report.events.append(event);
    if (end.failed()) {
        ++report.programsFailed;
        const QString firstLine = firstOutputLine(end);
        QString reason = describeEnd(end);
        if (!firstLine.isEmpty()) {
            reason += u": "_s + firstLine.left(200);
        }
        report.failures.append(
            {PassFailure::Step::Program, start.rule->pattern, start.file, reason, 0, failureWay(end)});
    }
}

void ProgramStarts::takeEnds(PassReport &report)
{
    for (const ProgramEnd &end : m_launcher.takeEnds()) {
        const auto found = m_running.constFind(end.id);
        if (found == m_running.constEnd()) {
            continue;
        }
        const Start start = found.value();
        m_running.erase(found);
        noteEnd(report, start, end);
    }
}

void ProgramStarts::startQueued(PassReport &report)
{
    while (!m_queue.empty() && hasRoom()) {
        const auto [start, adopted] = m_queue.front();
        m_queue.pop_front();
        if (launch(start, &report, adopted).begun == Begun::Queued) {
            break; // still short of resources: the next second tries again
        }
    }
}

void ProgramStarts::adopt(PassReport &report)
{
    m_collected.clear(); // what an earlier look collected is looked at afresh
    History *journal = m_history.journal(m_clock.now());
    const QByteArray owner = m_launcher.owner();
    if (!journal || owner.isEmpty()) {
        return;
    }
    const Result<QList<JournalStart>> open = journal->openStarts();
    if (!open) {
        return;
    }
    QHash<QByteArray, DepartedStarts> departed;
    for (DepartedStarts &left : m_launcher.departed()) {
        departed.insert(left.owner, left);
    }
    QHash<QByteArray, bool> alive;
    QList<JournalStart> unstarted;
    for (const JournalStart &row : open.value()) {
        if (row.owner == owner) {
            continue;
        }
        if (!alive.contains(row.owner)) {
            alive.insert(row.owner, m_launcher.ownerIsAlive(row.owner));
        }
        if (alive.value(row.owner)) {
            continue;
        }
        const Start start{row.id, row.file, ruleOf(row)};
        const DepartedStarts left = departed.value(row.owner);
        const auto ended
            = std::find_if(left.ends.begin(), left.ends.end(), [&](const ProgramEnd &end) { return end.id == row.id; });
        if (ended != left.ends.end()) {
            noteEnd(report, start, *ended);
            m_collected[row.owner].ends.append(row.id);
        } else if (left.started.contains(row.id)) {
            if (!left.stillWatched) {
                ProgramEnd unknown;
                unknown.id = row.id;
                unknown.processId = left.started.value(row.id);
                unknown.unknown = true;
                noteEnd(report, start, unknown);
            }
        } else {
            unstarted.append(row);
        }
    }
    for (const DepartedStarts &left : std::as_const(departed)) {
        // With its keeper ended, every start it left is settled in this report.
        m_collected[left.owner].finished = !left.stillWatched;
    }
    if (unstarted.isEmpty()) {
        return;
    }
    // Its program never started. The file moved and is still there: its program starts now,
    // once, by whichever process takes the start first. The file is not there: its move never
    // happened, and it is still in the search folder for a later pass.
    const Result<QList<qint64>> taken = journal->adoptStarts(owner, unstarted);
    if (!taken) {
        return;
    }
    const QSet<qint64> ours(taken.value().begin(), taken.value().end());
    QHash<QString, QSet<QString>> workFiles;
    QList<qint64> gone;
    for (const JournalStart &row : std::as_const(unstarted)) {
        if (!ours.contains(row.id)) {
            continue;
        }
        if (!workFiles.contains(row.workFolder)) {
            const QStringList listed = m_files.listPlainFiles(row.workFolder, u"*"_s);
            workFiles.insert(row.workFolder, QSet<QString>(listed.begin(), listed.end()));
        }
        if (!workFiles.value(row.workFolder).contains(row.file)) {
            gone.append(row.id);
            continue;
        }
        const Start start{row.id, row.file, ruleOf(row)};
        if (begin(start, &report, true).begun == Begun::Queued) {
            ++report.programsQueued;
            report.events.append({PassEvent::Kind::Queued,
                                  m_clock.now(),
                                  start.rule->pattern,
                                  start.rule->command,
                                  start.file,
                                  0,
                                  start.id,
                                  true,
                                  {}});
        }
    }
    drop(gone);
}

void ProgramStarts::recorded(const PassReport &followed)
{
    QList<qint64> ours;
    for (const PassEvent &event : followed.events) {
        if (event.kind == PassEvent::Kind::Ended) {
            ours.append(event.startId);
        }
    }
    m_launcher.recorded(m_launcher.owner(), ours);
    for (auto it = m_collected.cbegin(); it != m_collected.cend(); ++it) {
        m_launcher.recorded(it.key(), it.value().ends, it.value().finished);
    }
    m_collected.clear();
}
