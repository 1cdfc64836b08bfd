#include "engine/dispatchpass.h"

#include "engine/outcomes.h"
#include "engine/programstarts.h"
#include "platform/clock.h"
#include "platform/filenames.h"
#include "platform/filesystem.h"
#include "platform/processlauncher.h"

#include <QSet>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// Collects what a pass meets.
class PassRun {
public:
    PassRun(const RuleList &rules, const PassSetup &setup)
        : m_rules(rules)
        , m_setup(setup)
        , m_files(setup.files)
        , m_launcher(setup.launcher)
    {
    }
    PassRun(const PassRun &) = delete;
    PassRun &operator=(const PassRun &) = delete;

    PassReport run(const QString &searchFolder, const QString &workFolder);

private:
    void runRule(const Rule &rule, const QString &searchFolder, const QString &workFolder);
    void tellCautions();
    [[nodiscard]] bool stopping() const { return m_setup.stopping && m_setup.stopping(); }
    void fail(PassFailure::Step step, const QString &file, const QString &reason)
    {
        m_report.failures.append({step, m_pattern, file, reason, 0, {}, m_command});
    }
    void note(PassEvent::Kind kind, const QString &command, const QString &file, qint64 processId = 0,
              qint64 startId = 0, QDateTime time = {})
    {
        m_report.events.append(PassEvent::make(kind, time.isValid() ? time : m_setup.clock.now(), m_pattern, command,
                                               file, {.processId = processId, .startId = startId}));
    }
    void startProgram(const QString &command, const QString &name, qint64 startId, const QString &searchFolder,
                      const QString &workFolder, QList<qint64> &dropped);

    const RuleList &m_rules;
    const PassSetup &m_setup;
    FileSystem &m_files;
    ProcessLauncher &m_launcher;
    std::shared_ptr<PassFolders> m_folders; // held open for the whole pass
    PassReport m_report;
    QString m_pattern;
    QString m_command; // of the rule whose files are being moved
    QSet<QString> m_owned; // names an earlier rule's pattern matched this pass
    QSet<QString> m_inUse; // names in the work folder whose program is queued or still runs
    std::shared_ptr<const ProgramStarts::Rule> m_startRule; // of the rule whose files are starting
};

PassReport PassRun::run(const QString &searchFolder, const QString &workFolder)
{
    m_report.startedAt = m_setup.clock.now();
    if (searchFolder.isEmpty() || workFolder.isEmpty()) {
        fail(PassFailure::Step::Folders, {}, u"検索フォルダか作業フォルダが設定されていません。"_s);
        return m_report;
    }
    // Moving a file onto itself would lose it.
    if (m_files.isSameFolder(searchFolder, workFolder)) {
        fail(PassFailure::Step::Folders, {}, u"検索フォルダと作業フォルダが同じフォルダです。"_s);
        return m_report;
    }
    // A folder that is not there, or cannot be listed, would make every pass do nothing, silently.
    if (const Result<> search = m_files.checkFolder(searchFolder, true); !search) {
        fail(PassFailure::Step::Folders, {}, u"検索フォルダ %1 を読めません: %2"_s.arg(searchFolder, search.reason()));
        return m_report;
    }
    if (const Result<> work = m_files.checkFolder(workFolder, false); !work) {
        fail(PassFailure::Step::Folders, {}, u"作業フォルダ %1 を使えません: %2"_s.arg(workFolder, work.reason()));
        return m_report;
    }
    // From here on both folders are what was opened now, whatever is renamed or linked meanwhile.
    Result<std::shared_ptr<PassFolders>> opened = m_files.openFolders(searchFolder, workFolder);
    if (!opened) {
        fail(PassFailure::Step::Folders, {}, opened.reason());
        return m_report;
    }
    m_folders = opened.value();
    if (!m_setup.dryRun) {
        for (const QString &problem : m_folders->recoverAbandoned({m_setup.clock.now(), m_setup.settleSeconds})) {
            fail(PassFailure::Step::Leftover, {}, problem);
        }
    }
    if (m_rules.isEmpty()) {
        tellCautions();
        return m_report;
    }
    if (m_setup.starts) {
        m_inUse = m_setup.starts->namesInUse(workFolder);
    }
    for (const Rule &rule : m_rules) {
        if (stopping()) {
            break;
        }
        m_pattern = rule.pattern;
        m_command = rule.command;
        runRule(rule, searchFolder, workFolder);
        m_pattern.clear();
        m_command.clear();
    }
    tellCautions();
    return m_report;
}

void PassRun::tellCautions()
{
    for (const QString &caution : m_folders->cautions()) {
        fail(PassFailure::Step::Caution, {}, caution);
    }
}

void PassRun::runRule(const Rule &rule, const QString &searchFolder, const QString &workFolder)
{
    const QString &pattern = rule.pattern;
    const QString &command = rule.command;
    QStringList names;
    const QStringList listed = m_folders->listPlainFiles(WildcardPattern(pattern, m_setup.wildcards));
    const SettleRule settle{m_setup.clock.now(), m_setup.settleSeconds};
    for (const QString &name : listed) {
        if (m_owned.contains(name)) {
            continue;
        }
        m_owned.insert(name);
        // Replacing a file whose program has not had it yet would lose that start: the later
        // file waits until the earlier one's program has ended.
        if (m_inUse.contains(name)) {
            ++m_report.filesWaiting;
            note(PassEvent::Kind::Waiting, command, name);
            continue;
        }
        names.append(name);
    }
    // Files moved for a program that cannot run would wait in the work folder for nobody.
    // A rule with no file to move is no problem yet.
    if (const Result<> startable = m_launcher.canStart(command); !startable) {
        if (!names.isEmpty()) {
            fail(PassFailure::Step::Rule, {}, startable.reason());
            m_report.failures.last().waiting = int(names.size());
        }
        return;
    }

    if (m_setup.dryRun) {
        for (const QString &name : names) {
            note(PassEvent::Kind::WouldMove, command, name);
        }
        return;
    }
    // What is about to happen is in the journal before anything moves, so that a crash at any
    // point leaves no moved file without its program. Starts that cannot be recorded cannot be
    // made: the files stay where they are.
    QList<qint64> startIds(names.size(), 0);
    if (m_setup.starts && !names.isEmpty()) {
        const Result<QList<qint64>> reserved
            = m_setup.starts->reserve(pattern, command, names, searchFolder, workFolder);
        if (!reserved) {
            fail(PassFailure::Step::Rule, {}, reserved.reason());
            m_report.failures.last().waiting = int(names.size());
            return;
        }
        startIds = reserved.value();
    }
    QList<qint64> dropped;
    m_report.events.reserve(m_report.events.size() + 2 * names.size()); // its move, and its start or queue
    for (qsizetype i = 0; i < names.size(); ++i) {
        if (stopping()) {
            dropped += startIds.mid(i); // never moved: still in the search folder
            break;
        }
        const QString &name = names[i];
        const qint64 startId = startIds[i];
        // Each file is noted as it is about to be placed, so that after a crash its start is
        // taken on for this very file and never for a namesake.
        PlacingNote placing;
        if (m_setup.starts) {
            placing = [this, startId](const FileStamp &stamp) { return m_setup.starts->notePlaced(startId, stamp); };
        }
        const Result<MoveOutcome> move = m_folders->moveFile(name, settle, placing);
        if (!move || move.value() == MoveOutcome::SourceGone || move.value() == MoveOutcome::Waiting) {
            dropped.append(startId);
        }
        if (!move) {
            fail(PassFailure::Step::Move, name, move.reason());
            continue;
        }
        if (move.value() == MoveOutcome::SourceGone) {
            continue; // another program took it after the listing
        }
        if (move.value() == MoveOutcome::Waiting) {
            ++m_report.filesWaiting; // still being written: a later pass moves it
            note(PassEvent::Kind::Waiting, command, name);
            continue;
        }
        ++m_report.filesMoved;
        // Its namesake's program has had the earlier file; the operator is told it was replaced.
        if (move.value() == MoveOutcome::Replaced) {
            ++m_report.filesReplaced;
            note(PassEvent::Kind::Replaced, command, name, 0, startId);
        } else {
            note(PassEvent::Kind::Moved, command, name, 0, startId);
        }
        startProgram(command, name, startId, searchFolder, workFolder, dropped);
    }
    if (m_setup.starts) {
        dropped.removeAll(0);
        m_setup.starts->drop(dropped);
    }
}

void PassRun::startProgram(const QString &command, const QString &name, qint64 startId, const QString &searchFolder,
                           const QString &workFolder, QList<qint64> &dropped)
{
    // A start's time is before the program runs: a quick one may end before the answer comes.
    const QDateTime startedAt = m_setup.clock.now();
    if (!m_setup.starts) {
        const Launched launched
            = m_launcher.launch({0, command, launchEnvironment(m_pattern, searchFolder, workFolder, name), 0});
        if (!launched) {
            fail(PassFailure::Step::Launch, name, launched.reason());
        } else {
            ++m_report.programsLaunched;
            note(PassEvent::Kind::Started, command, name, launched.value(), 0, startedAt);
        }
        return;
    }
    // One rule for all of this rule's starts: a queue of thousands holds it once.
    if (!m_startRule || m_startRule->command != command || m_startRule->pattern != m_pattern) {
        m_startRule = std::make_shared<const ProgramStarts::Rule>(
            ProgramStarts::Rule{m_pattern, command, searchFolder, workFolder});
    }
    const ProgramStarts::Attempt attempt = m_setup.starts->start({startId, name, m_startRule});
    if (!attempt) {
        fail(PassFailure::Step::Launch, name, attempt.reason());
        dropped.append(startId);
    } else if (attempt.value().queued) {
        ++m_report.programsQueued;
        note(PassEvent::Kind::Queued, command, name, 0, startId);
    } else {
        ++m_report.programsLaunched;
        note(PassEvent::Kind::Started, command, name, attempt.value().processId, startId, startedAt);
    }
}

} // namespace

PassReport runDispatchPass(const RuleList &rules, const PassSetup &setup)
{
    return PassRun(rules, setup).run(setup.searchFolder, setup.workFolder);
}
