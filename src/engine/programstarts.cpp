#include "engine/programstarts.h"

#include "platform/clock.h"
#include "platform/filenames.h"
#include "platform/filesystem.h"
#include "platform/processlauncher.h"

#include <QDir>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

std::shared_ptr<const ProgramStarts::Rule> ruleOf(const JournalStart &row)
{
    return std::make_shared<const ProgramStarts::Rule>(
        ProgramStarts::Rule{row.pattern, row.command, row.searchFolder, row.workFolder});
}

// An event of start's file under its rule; the start's id is always in it, and which try it is.
PassEvent eventOf(PassEvent::Kind kind, const QDateTime &at, const ProgramStarts::Start &start,
                  PassEvent::Details details = {})
{
    details.startId = start.id;
    details.retryOf = start.retryOf;
    details.attempt = start.attempt;
    details.attempts = start.attempts;
    return PassEvent::make(kind, at, start.rule->pattern, start.rule->command, start.file, std::move(details));
}

} // namespace

LaunchEnvironment launchEnvironment(const QString &pattern, const QString &searchFolder, const QString &workFolder,
                                    const QString &name)
{
    // The folders as the operator set them may be relative to the program folder, which is
    // the current directory; the program is told absolute paths.
    const auto absolute
        = [](const QString &path) { return QDir::isAbsolutePath(path) ? path : QDir::currentPath() + u'/' + path; };
    return {{u"FENLOW_FILE"_s, absolute(joinPath(workFolder, name))},
            {u"FENLOW_NAME"_s, name},
            {u"FENLOW_RULE"_s, pattern},
            {u"FENLOW_SEARCH_FOLDER"_s, absolute(searchFolder)},
            {u"FENLOW_WORK_FOLDER"_s, absolute(workFolder)}};
}

ProgramStarts::ProgramStarts(ProcessLauncher &launcher, FileSystem &files, HistoryRecorder &history, const Clock &clock)
    : m_launcher(launcher)
    , m_folder(launcher.startsFolder())
    , m_files(files)
    , m_history(history)
    , m_clock(clock)
{
}

QSet<QString> ProgramStarts::namesInUse(const QString &workFolder)
{
    QSet<QString> names;
    // Every Fenlow process's open starts on this program folder, the window's and the service's.
    if (const Result<StartJournal *> journal = m_history.journal(m_clock.now())) {
        if (const Result<QList<JournalStart>> open = journal.value()->openStarts(workFolder)) {
            for (const JournalStart &start : open.value()) {
                // An end taken in before the pass frees its name, even before the history has it.
                if (!m_settled.contains(start.id)) {
                    names.insert(start.file);
                }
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

Result<QList<qint64>> ProgramStarts::reserve(const QString &pattern, const QString &command, const QStringList &files,
                                             const QString &searchFolder, const QString &workFolder, bool inWorkFolder)
{
    const Result<QByteArray> owner = m_folder.owner();
    if (!owner) {
        return Result<QList<qint64>>::failure(owner.reason());
    }
    const Result<StartJournal *> journal = m_history.journal(m_clock.now());
    if (!journal) {
        return Result<QList<qint64>>::failure(
            u"起動の記録を書けないため、ファイルを移動しません: %1"_s.arg(journal.reason()));
    }
    const Result<QList<qint64>> ids = journal.value()->reserveStarts(
        owner.value(), pattern, command, files, searchFolder, workFolder, m_clock.now(), inWorkFolder);
    if (!ids) {
        return Result<QList<qint64>>::failure(
            u"起動の記録を書けないため、ファイルを移動しません: %1"_s.arg(ids.reason()));
    }
    return ids;
}

void ProgramStarts::drop(const QList<qint64> &ids)
{
    if (const Result<StartJournal *> journal = m_history.journal(m_clock.now()); journal && !ids.isEmpty()) {
        [[maybe_unused]] const Result<> dropped = journal.value()->dropStarts(ids);
    }
}

bool ProgramStarts::waitsForResources() const
{
    return m_retryAt.isValid() && m_clock.now() < m_retryAt;
}

bool ProgramStarts::hasRoom() const
{
    return m_limits.maxPrograms <= 0 || m_launcher.runningCount() < m_limits.maxPrograms;
}

ProgramStarts::Attempt ProgramStarts::start(const Start &start)
{
    return begin(start, nullptr, false);
}

ProgramStarts::Attempt ProgramStarts::begin(const Start &start, EndsReport *report, bool adopted)
{
    // Pass order: nothing overtakes a start already waiting.
    if (!m_queue.empty() || !hasRoom() || waitsForResources()) {
        m_queue.emplace_back(start, adopted);
        return Begun{true, 0};
    }
    return launch(start, report, adopted);
}

ProgramStarts::Attempt ProgramStarts::launch(const Start &start, EndsReport *report, bool adopted)
{
    // A start's time is before the program runs: a quick one may end before the answer comes.
    const QDateTime startedAt = m_clock.now();
    const Launched launched = m_launcher.launch(
        {start.id, start.rule->command,
         launchEnvironment(start.rule->pattern, start.rule->searchFolder, start.rule->workFolder, start.file),
         m_limits.timeoutSeconds});
    if (launched) {
        m_backOffSeconds = 0;
        m_retryAt = {};
        m_shortSince = {};
        m_shortTold = false;
        m_running.insert(start.id, start);
        if (report) {
            ++report->programsLaunched;
            report->events.append(eventOf(PassEvent::Kind::Started, startedAt, start,
                                          {.processId = launched.value(), .adopted = adopted}));
        }
        return Begun{false, launched.value()};
    }
    if (launched.isShortage()) {
        // Short of processes or memory, or a keeper that stopped answering: it waits its turn
        // again, first in line, and the queue waits longer each time.
        m_queue.emplace_front(start, adopted);
        shortOfResources(report, launched.reason());
        return Begun{true, 0};
    }
    if (report) {
        report->failures.append({PassFailure::Step::Launch, start.rule->pattern, start.file, launched.reason(), 0, {}});
        drop({start.id});
    }
    return Attempt::failure(launched.reason());
}

void ProgramStarts::shortOfResources(EndsReport *report, const QString &reason)
{
    constexpr int kLongestBackOff = 30;
    constexpr int kToldAfterSeconds = 60;
    const QDateTime now = m_clock.now();
    m_backOffSeconds = std::clamp(m_backOffSeconds * 2, 1, kLongestBackOff);
    m_retryAt = now.addSecs(m_backOffSeconds);
    if (!m_shortSince.isValid()) {
        m_shortSince = now;
    }
    if (report && !m_shortTold && m_shortSince.secsTo(now) >= kToldAfterSeconds) {
        m_shortTold = true;
        report->failures.append(
            {PassFailure::Step::Caution,
             {},
             {},
             u"プログラムを起動できない状態が続いています (起動待ち %1 件): %2"_s.arg(qsizetype(m_queue.size()))
                 .arg(reason),
             0,
             {}});
    }
}

void ProgramStarts::waitForEnds(int milliseconds)
{
    m_launcher.waitForEnds(milliseconds);
}

EndsReport ProgramStarts::follow(bool adopt)
{
    EndsReport report;
    report.startedAt = m_clock.now();
    // Ends the history could not take last time come first, as they were.
    report.events = std::exchange(m_unrecorded, {});
    takeEnds(report);
    if (adopt) {
        this->adopt(report);
    }
    startQueued(report);
    startDueTries(report);
    return report;
}

void ProgramStarts::noteEnd(EndsReport &report, const Start &start, const ProgramEnd &end, bool failureCounts)
{
    ++report.programsEnded;
    m_settled.insert(start.id);
    // An end that a keeper recorded while no Fenlow looked is told with its own time.
    report.events.append(eventOf(PassEvent::Kind::Ended, end.endedAt.isValid() ? end.endedAt : m_clock.now(), start,
                                 {.processId = end.processId, .ended = std::make_shared<const ProgramEnd>(end)}));
    if (end.failed() && failureCounts) {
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

void ProgramStarts::takeEnds(EndsReport &report)
{
    for (const ProgramEnd &end : m_launcher.takeEnds()) {
        const auto found = m_running.constFind(end.id);
        if (found == m_running.constEnd()) {
            continue;
        }
        const Start start = found.value();
        m_running.erase(found);
        // A failed program with tries left is started again later; until its last try it is no
        // failure to tell.
        const bool triesLeft = end.failed() && start.attempt < (start.attempt == 0 ? m_limits.retries : start.attempts);
        noteEnd(report, start, end, !triesLeft);
        if (end.failed() && !triesLeft) {
            setAside(report, start);
        }
        if (triesLeft) {
            Start next = start;
            next.attempt = start.attempt + 1;
            next.attempts = start.attempt == 0 ? m_limits.retries : start.attempts;
            next.retryOf = 0;
            const qint64 wait = qint64(std::max(0, m_limits.retryDelaySeconds)) << std::min(start.attempt, 20);
            m_tries.emplace_back(next, m_clock.now().addSecs(wait));
        }
    }
}

void ProgramStarts::setAside(EndsReport &report, const Start &start)
{
    const QString &into = m_limits.failedFolder;
    if (into.isEmpty()) {
        return;
    }
    const Rule &rule = *start.rule;
    const Result<QString> placed = m_files.setAside(rule.workFolder, start.file, into);
    if (!placed) {
        report.failures.append({PassFailure::Step::Caution,
                                rule.pattern,
                                start.file,
                                u"%1 を失敗フォルダ %2 へ移せません (作業フォルダに残しました): %3"_s.arg(
                                    FileNames::printable(start.file), into, placed.reason()),
                                0,
                                {}});
        return;
    }
    PassEvent event = eventOf(PassEvent::Kind::SetAside, m_clock.now(), start);
    event.placedAs = joinPath(into, placed.value());
    report.events.append(std::move(event));
}

void ProgramStarts::startDueTries(EndsReport &report)
{
    const QDateTime now = m_clock.now();
    for (auto it = m_tries.begin(); it != m_tries.end();) {
        if (it->second > now) {
            ++it;
            continue;
        }
        Start start = it->first;
        it = m_tries.erase(it);
        const Rule &rule = *start.rule;
        const auto fail = [&](const QString &reason) {
            ++report.programsFailed;
            report.failures.append({PassFailure::Step::Program, rule.pattern, start.file,
                                    u"再試行 %1/%2 できません: %3"_s.arg(start.attempt).arg(start.attempts).arg(reason),
                                    0, u"retry"_s});
        };
        const std::optional<FileStamp> stamp = m_files.stampOf(rule.workFolder, start.file);
        if (!stamp) {
            fail(u"作業フォルダにもうありません"_s);
            continue;
        }
        const Result<QList<qint64>> reserved
            = reserve(rule.pattern, rule.command, {start.file}, rule.searchFolder, rule.workFolder, true);
        if (!reserved) {
            fail(reserved.reason());
            continue;
        }
        start.id = reserved.value().value(0);
        if (const Result<> noted = notePlaced(start.id, *stamp); !noted) {
            drop({start.id});
            fail(noted.reason());
            continue;
        }
        if (const Attempt begun = begin(start, &report, false); begun && begun.value().queued) {
            ++report.programsQueued;
            report.events.append(eventOf(PassEvent::Kind::Queued, now, start));
        } else if (!begun) {
            drop({start.id});
            fail(begun.reason());
        }
    }
}

void ProgramStarts::startQueued(EndsReport &report)
{
    while (!m_queue.empty() && hasRoom() && !waitsForResources()) {
        const auto [start, adopted] = m_queue.front();
        m_queue.pop_front();
        if (const Attempt attempt = launch(start, &report, adopted); attempt && attempt.value().queued) {
            break; // still short of resources: the next look tries again
        }
    }
}

void ProgramStarts::noteMoved(EndsReport &report, const Start &start, const QDateTime &at)
{
    ++report.filesMoved;
    report.events.append(eventOf(PassEvent::Kind::Moved, at.isValid() ? at : m_clock.now(), start));
}

Result<> ProgramStarts::notePlaced(qint64 id, const FileStamp &stamp)
{
    return m_folder.notePlaced(id, {stamp, m_clock.now()});
}

std::optional<PlacedFile> ProgramStarts::takesOn(const JournalStart &row, const DepartedStarts &left)
{
    const std::optional<FileStamp> now = m_files.stampOf(row.workFolder, row.file);
    if (!now) {
        return std::nullopt;
    }
    if (!left.keptPlaced) {
        return PlacedFile{*now, {}}; // an older Fenlow's start: all there is to go by is the name
    }
    // Only the very file it was made for: its move was noted before it was made, so a file
    // that is not the one noted either never moved or is an earlier namesake.
    const auto placed = left.placed.constFind(row.id);
    if (placed == left.placed.constEnd() || *now != placed->stamp) {
        return std::nullopt;
    }
    return *placed;
}

void ProgramStarts::adopt(EndsReport &report)
{
    m_collected.clear(); // what an earlier look collected is looked at afresh
    const Result<StartJournal *> journal = m_history.journal(m_clock.now());
    const Result<QByteArray> owner = m_folder.owner();
    if (!journal || !owner) {
        return;
    }
    const Result<QList<JournalStart>> open = journal.value()->openStarts();
    if (!open) {
        return;
    }
    const QHash<QByteArray, DepartedStarts> departed = departedOwners(report);
    const QList<JournalStart> unstarted = settleDeparted(report, open.value(), owner.value(), departed);
    if (!unstarted.isEmpty()) {
        takeOn(report, *journal.value(), owner.value(), unstarted, departed);
    }
}

QHash<QByteArray, DepartedStarts> ProgramStarts::departedOwners(EndsReport &report)
{
    QHash<QByteArray, DepartedStarts> departed;
    for (DepartedStarts &left : m_folder.departed()) {
        for (const QString &problem : std::as_const(left.problems)) {
            report.failures.append({PassFailure::Step::Caution, {}, {}, problem, 0, {}});
        }
        departed.insert(left.owner, left);
    }
    return departed;
}

QList<JournalStart> ProgramStarts::settleDeparted(EndsReport &report, const QList<JournalStart> &open,
                                                  const QByteArray &owner,
                                                  const QHash<QByteArray, DepartedStarts> &departed)
{
    // A keeper that still lives may yet answer the last request of its Fenlow, until that
    // request's deadline: the starts it was not seen to make wait that long.
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    QHash<QByteArray, bool> alive;
    QList<JournalStart> unstarted;
    for (const JournalStart &row : open) {
        if (row.owner == owner || m_running.contains(row.id) || m_settled.contains(row.id)) {
            continue;
        }
        if (!alive.contains(row.owner)) {
            alive.insert(row.owner, m_folder.ownerIsAlive(row.owner));
        }
        if (alive.value(row.owner)) {
            continue;
        }
        const Start start{row.id, row.file, ruleOf(row)};
        const DepartedStarts left = departed.value(row.owner);
        // A move that a killed pass made and never wrote into the history is written now, once:
        // a started program's file surely moved; an unstarted one's only if it is taken on.
        if (left.started.contains(row.id) && !row.told) {
            noteMoved(report, start, left.placed.value(row.id).at);
        }
        const auto ended
            = std::find_if(left.ends.begin(), left.ends.end(), [&](const ProgramEnd &end) { return end.id == row.id; });
        if (ended != left.ends.end()) {
            noteEnd(report, start, *ended);
            if (ended->failed()) {
                setAside(report, start); // its process ended before it could: a try left is not made
            }
            m_collected[row.owner].ends.append(row.id);
        } else if (left.started.contains(row.id)) {
            if (!left.stillWatched) {
                ProgramEnd unknown;
                unknown.id = row.id;
                unknown.processId = left.started.value(row.id);
                unknown.unknown = true;
                noteEnd(report, start, unknown);
            }
        } else if (!left.stillWatched
                   || now - m_goneSince.value(row.owner, now) > 2 * ProcessLauncher::AnswerMilliseconds) {
            unstarted.append(row);
        } else if (!m_goneSince.contains(row.owner)) {
            m_goneSince.insert(row.owner, now);
        }
    }
    for (const DepartedStarts &left : departed) {
        // With its keepers ended, every start it left is settled in this report.
        m_collected[left.owner].finished = !left.stillWatched && left.problems.isEmpty();
    }
    return unstarted;
}

void ProgramStarts::takeOn(EndsReport &report, StartJournal &journal, const QByteArray &owner,
                           const QList<JournalStart> &unstarted, const QHash<QByteArray, DepartedStarts> &departed)
{
    // Its program never started. Its very file moved and is still there: its program starts
    // now, once, by whichever process takes the start first. The file is noted as placed by this
    // process before it is taken, so that after this process's own end the start is found with
    // its file again. Otherwise its move never happened (the file is still in the search folder
    // for a later pass), or what is there now is not its file: the start is dropped.
    QHash<qint64, PlacedFile> carried;
    QList<JournalStart> claimed;
    for (const JournalStart &row : unstarted) {
        if (const std::optional<PlacedFile> placed = takesOn(row, departed.value(row.owner))) {
            if (const Result<> noted = m_folder.notePlaced(row.id, *placed); !noted) {
                // Left with the process that ended, to be taken on when it can be noted.
                report.failures.append({PassFailure::Step::Launch, row.pattern, row.file, noted.reason(), 0, {}});
                continue;
            }
            carried.insert(row.id, *placed);
        }
        claimed.append(row);
    }
    const Result<QList<qint64>> taken = journal.adoptStarts(owner, claimed);
    if (!taken) {
        return;
    }
    const QSet<qint64> ours(taken.value().begin(), taken.value().end());
    QList<qint64> gone;
    for (const JournalStart &row : std::as_const(claimed)) {
        if (!ours.contains(row.id)) {
            continue;
        }
        if (!carried.contains(row.id)) {
            gone.append(row.id);
            continue;
        }
        const Start start{row.id, row.file, ruleOf(row)};
        if (!row.told) {
            noteMoved(report, start, carried.value(row.id).at);
        }
        if (const Attempt attempt = begin(start, &report, true); attempt && attempt.value().queued) {
            ++report.programsQueued;
            report.events.append(eventOf(PassEvent::Kind::Queued, m_clock.now(), start, {.adopted = true}));
        }
    }
    drop(gone);
}

void ProgramStarts::recorded(const EndsReport &followed)
{
    QList<qint64> ours;
    for (const PassEvent &event : followed.events) {
        if (event.kind == PassEvent::Kind::Ended) {
            ours.append(event.startId);
            m_settled.remove(event.startId);
        }
    }
    if (const Result<QByteArray> owner = m_folder.owner(); owner) {
        m_folder.recorded(owner.value(), ours);
    }
    for (auto it = m_collected.cbegin(); it != m_collected.cend(); ++it) {
        m_folder.recorded(it.key(), it.value().ends, it.value().finished);
    }
    m_collected.clear();
}

void ProgramStarts::unrecorded(const EndsReport &followed)
{
    // Only this process's own ends are kept: a departed owner's stay in its keeper's folder and
    // are collected again at the next look.
    QSet<qint64> departed;
    for (const Collected &collected : std::as_const(m_collected)) {
        departed.unite(QSet<qint64>(collected.ends.begin(), collected.ends.end()));
    }
    for (const PassEvent &event : followed.events) {
        if (event.kind == PassEvent::Kind::Ended && !departed.contains(event.startId)) {
            m_unrecorded.append(event);
        } else if (event.kind == PassEvent::Kind::Ended) {
            m_settled.remove(event.startId);
        }
    }
    m_collected.clear();
}
