/*
 * Holds every text line and JSON object that fenlowctl prints, built from rule stores, pass
 * reports, program ends and history entries. Text output is tab-separated, with a Null rule value
 * shown as <null>. In JSON a Null becomes null. A pass report lists events in order, and a Moved
 * or Replaced event directly followed by the Started event for the same file is shown as one file
 * together with that start. Outcome words and names come from outcomeOf and outcomeWord, so pass
 * lines and history lines use the same vocabulary.
 */
#include "cli/output.h"

#include "config/foldersettings.h"
#include "engine/history.h"
#include "engine/outcomes.h"
#include "engine/passsession.h"
#include "engine/rulestore.h"
#include "platform/filenames.h"

#include <QJsonArray>
#include <QTextStream>

using namespace Qt::StringLiterals;

namespace Fenlowctl::Output {

namespace {

QJsonValue jsonText(const QVariant &value)
{
    // A Null column becomes JSON null, so a missing value stays distinct from an empty string.
    return value.isNull() ? QJsonValue() : QJsonValue(value.toString());
}

QString shownText(const QVariant &value)
{
    return value.isNull() ? u"<null>"_s : value.toString();
}

// Every rule in pass order.
QList<std::pair<QVariant, QVariant>> allRules(RuleStore &rules)
{
    QList<std::pair<QVariant, QVariant>> all;
    // Rows are read in store order, so printRules and statusJson number the same rule alike.
    for (int row = 0; row < rules.RecordCount(); ++row) {
        all.append({rules.valueAt(row, RuleStore::FileName), rules.valueAt(row, RuleStore::BatFile)});
    }
    return all;
}

QString eventWord(PassEvent::Kind kind)
{
    // Goes through the shared outcome mapping, so a pass event and a history entry of the same
    // kind print the same word.
    return outcomeWord(outcomeOf(kind));
}

// The start of the program for the file moved at events[i], when one followed it.
const PassEvent *startAfter(const QList<PassEvent> &events, qsizetype i)
{
    // Only the very next event is looked at. A start for another file, or one separated by any
    // other event, is not paired.
    if (i + 1 < events.size() && events[i + 1].kind == PassEvent::Kind::Started
        && events[i + 1].file == events[i].file) {
        return &events[i + 1];
    }
    return nullptr;
}

} // namespace

void printRules(RuleStore &rules, QTextStream &out)
{
    int number = 0;
    // Numbers start at 1, the same numbering that rules delete N takes and turns back into row
    // N-1.
    for (const auto &[pattern, command] : allRules(rules)) {
        out << ++number << '\t' << shownText(pattern) << '\t' << shownText(command) << '\n';
    }
}

void printStatus(const FolderSettings &settings, RuleStore &rules, QTextStream &out)
{
    out << u"検索フォルダ\t"_s << settings.SearchFolder << '\n';
    out << u"作業フォルダ\t"_s << settings.WorkFolder << '\n';
    if (settings.watch) {
        out << u"監視\t監視中 (watch=1: 置かれたファイルをすぐに処理し、毎分の処理も続けます)"_s << '\n';
    }
    printRules(rules, out);
}

QJsonObject statusJson(const FolderSettings &settings, RuleStore &rules)
{
    QJsonArray list;
    int number = 0;
    for (const auto &[pattern, command] : allRules(rules)) {
        list.append(
            QJsonObject{{u"number"_s, ++number}, {u"pattern"_s, jsonText(pattern)}, {u"command"_s, jsonText(command)}});
    }
    // The JSON also carries settle time, program limit and timeout, which the text form leaves
    // out.
    return {{u"searchFolder"_s, settings.SearchFolder},
            {u"workFolder"_s, settings.WorkFolder},
            {u"settleSeconds"_s, settings.settleSeconds},
            {u"maxPrograms"_s, settings.maxPrograms},
            {u"programTimeoutSeconds"_s, settings.programTimeoutSeconds},
            {u"watch"_s, settings.watch},
            {u"rules"_s, list}};
}

void printFiles(const PassReport &report, QTextStream &out)
{
    const QList<PassEvent> &events = report.events;
    // Events [Moved a, Started a, Moved b] print two lines: "a" with the start's command and pid,
    // then "b". The extra ++i skips the start that was folded in. A Started event with no move
    // before it keeps a line of its own.
    for (qsizetype i = 0; i < events.size(); ++i) {
        const PassEvent &event = events[i];
        QStringList fields{eventWord(event.kind), FileNames::printable(event.file), event.pattern};
        // A WouldMove event has no start after it, so its own command is shown here instead.
        if (event.kind == PassEvent::Kind::WouldMove) {
            fields.append(event.command);
        }
        const bool moved = event.kind == PassEvent::Kind::Moved || event.kind == PassEvent::Kind::Replaced;
        if (const PassEvent *start = moved ? startAfter(events, i) : nullptr) {
            fields.append(start->command);
            fields.append(QString::number(start->processId));
            ++i;
        }
        out << fields.join(u'\t') << '\n';
    }
}

QJsonObject passJson(const PassReport &report, bool dryRun)
{
    QJsonArray files;
    for (qsizetype i = 0; i < report.events.size(); ++i) {
        const PassEvent &event = report.events[i];
        // Starts are folded into the file entry before them as processId, so they are skipped
        // rather than jumped over. A start with no move before it therefore leaves no entry in the
        // JSON.
        if (event.kind == PassEvent::Kind::Started) {
            continue;
        }
        QJsonObject file{{u"file"_s, FileNames::printable(event.file)},
                         {u"pattern"_s, event.pattern},
                         {u"command"_s, event.command},
                         {u"outcome"_s, outcomeName(outcomeOf(event.kind))}};
        if (const PassEvent *start = startAfter(report.events, i)) {
            file.insert(u"processId"_s, start->processId);
        }
        files.append(file);
    }
    QJsonArray failures;
    for (const PassFailure &failure : report.failures) {
        failures.append(QJsonObject{{u"pattern"_s, failure.pattern},
                                    {u"file"_s, FileNames::printable(failure.file)},
                                    {u"reason"_s, failure.reason},
                                    {u"message"_s, describe(failure)}});
    }
    return {{u"dryRun"_s, dryRun},
            {u"moved"_s, report.filesMoved},
            {u"started"_s, report.programsLaunched},
            {u"waiting"_s, report.filesWaiting},
            {u"files"_s, files},
            {u"failures"_s, failures}};
}

// "終了 0 (1.2 秒)\ta.txt\t*.txt\tpid", and the first line of its output when it failed.
QString endLine(const PassEvent &event)
{
    // Fields are the end's description, the file, the pattern and the pid.
    QStringList fields{describeEnd(event.end()), FileNames::printable(event.file), event.pattern,
                       QString::number(event.processId)};
    if (event.end().failed()) {
        // Only a failed end gets the first line of its output added.
        fields.append(firstOutputLine(event.end()));
    }
    return fields.join(u'\t');
}

QJsonValue optionalJson(const std::optional<int> &value)
{
    // A missing value is written as null rather than left out, so every ends object has the same
    // keys.
    return value ? QJsonValue(*value) : QJsonValue();
}

void printEnds(const QList<PassEvent> &ends, QTextStream &out)
{
    for (const PassEvent &event : ends) {
        out << endLine(event) << '\n';
    }
}

QJsonArray endsJson(const QList<PassEvent> &ends)
{
    QJsonArray list;
    // Each program end becomes one object with its exit code, signal, duration, timeout flag,
    // failure flag and all of its output decoded as UTF-8.
    for (const PassEvent &event : ends) {
        list.append(QJsonObject{{u"file"_s, FileNames::printable(event.file)},
                                {u"pattern"_s, event.pattern},
                                {u"processId"_s, event.processId},
                                {u"exitCode"_s, optionalJson(event.end().exitCode)},
                                {u"signal"_s, optionalJson(event.end().signal)},
                                {u"seconds"_s, event.end().seconds},
                                {u"timedOut"_s, event.end().timedOut},
                                {u"failed"_s, event.end().failed()},
                                {u"output"_s, QString::fromUtf8(event.end().output)}});
    }
    return list;
}

void printMinute(const PassOutcome &outcome, const QString &stamp, QTextStream &err)
{
    // Every event goes to the error stream with the caller's stamp. Ended events use the same line
    // as pass --wait, and the others give word, file and pattern.
    for (const PassEvent &event : outcome.report.events) {
        if (event.kind == PassEvent::Kind::Ended) {
            err << stamp << ' ' << endLine(event) << '\n';
            continue;
        }
        err << stamp << ' ' << eventWord(event.kind) << '\t' << FileNames::printable(event.file) << '\t'
            << event.pattern;
        if (event.kind == PassEvent::Kind::Started) {
            err << '\t' << event.command << '\t' << event.processId;
            // Started lines add the command and pid, the adopted-start text when flagged, and
            // "attempt/attempts" from the first retry on.
            if (event.adopted) {
                err << '\t' << adoptedStartText();
            }
            if (event.attempt > 0) {
                err << '\t' << u"再試行 %1/%2"_s.arg(event.attempt).arg(event.attempts);
            }
        }
        err << '\n';
    }
    // A problem met minute after minute is told once, and again when the problems change.
    if (outcome.attention == PassOutcome::Attention::Raise) {
        for (const PassFailure &failure : outcome.news.failures) {
            // Program failures are skipped here because their Ended event above already printed a
            // line.
            if (failure.step != PassFailure::Step::Program) { // its end has its line above
                err << stamp << ' ' << describe(failure) << '\n';
            }
        }
    }
    // A history problem is printed every minute it is present, whatever the attention state is.
    if (!outcome.historyProblem.isEmpty()) {
        err << stamp << ' ' << outcome.historyProblem << '\n';
    }
}

QString retryLine(const PassEvent &event)
{
    QStringList fields{u"再実行"_s, FileNames::printable(event.file), event.pattern, event.command};
    // A queued retry has no process yet, so its event word stands where the pid would go.
    fields.append(event.kind == PassEvent::Kind::Queued ? eventWord(event.kind) : QString::number(event.processId));
    fields.append(u"(#%1)"_s.arg(event.retryOf));
    return fields.join(u'\t');
}

QString historyLine(const HistoryEntry &entry)
{
    // The time is printed to the second, in local text form.
    QStringList fields{QString::number(entry.id), entry.time.toString(u"yyyy-MM-dd HH:mm:ss"_s),
                       outcomeWord(entry.kind), FileNames::printable(entry.file), entry.pattern};
    // Ended entries show the end, the pid and, on failure, the first output line. Other entries
    // show the command and pid when a process exists, or else the reason when there is one.
    if (entry.kind == Outcome::Ended) {
        fields << describeEnd(entry.end) << QString::number(entry.processId);
        if (entry.end.failed()) {
            fields << firstOutputLine(entry.end);
        }
    } else if (entry.processId > 0) {
        fields << entry.command << QString::number(entry.processId);
    } else if (!entry.reason.isEmpty()) {
        fields << entry.reason;
    }
    // The retry and attempt markers are appended after the kind-specific fields, so they come last
    // on the line.
    if (entry.retryOf > 0) {
        fields << u"再実行 (#%1)"_s.arg(entry.retryOf);
    }
    if (entry.attempt > 0) {
        fields << u"再試行 %1/%2"_s.arg(entry.attempt).arg(entry.attempts);
    }
    return fields.join(u'\t');
}

QJsonObject historyJson(const HistoryEntry &entry)
{
    // The time is given in ISO form with milliseconds. The command and both folders are always
    // present, even when they are empty.
    QJsonObject object{{u"id"_s, entry.id},
                       {u"time"_s, entry.time.toString(Qt::ISODateWithMs)},
                       {u"kind"_s, outcomeName(entry.kind)},
                       {u"file"_s, FileNames::printable(entry.file)},
                       {u"pattern"_s, entry.pattern},
                       {u"command"_s, entry.command},
                       {u"searchFolder"_s, entry.searchFolder},
                       {u"workFolder"_s, entry.workFolder}};
    // A zero pid, retryOf or attempt leaves its key out, unlike endsJson, which always writes its
    // keys.
    if (entry.processId > 0) {
        object.insert(u"processId"_s, entry.processId);
    }
    if (entry.retryOf > 0) {
        object.insert(u"retryOf"_s, entry.retryOf);
    }
    if (entry.attempt > 0) {
        object.insert(u"attempt"_s, entry.attempt);
        object.insert(u"attempts"_s, entry.attempts);
    }
    if (entry.kind == Outcome::Ended) {
        object.insert(u"exitCode"_s, optionalJson(entry.end.exitCode));
        object.insert(u"signal"_s, optionalJson(entry.end.signal));
        object.insert(u"seconds"_s, entry.end.seconds);
        object.insert(u"output"_s, QString::fromUtf8(entry.end.output));
        if (!entry.step.isEmpty()) {
            object.insert(u"step"_s, entry.step); // "timeout", "unknown"
        }
    }
    // A non-empty reason brings its step with it, so an entry of any kind that failed at a step
    // carries both.
    if (!entry.reason.isEmpty()) {
        object.insert(u"step"_s, entry.step);
        object.insert(u"reason"_s, entry.reason);
    }
    return object;
}

} // namespace Fenlowctl::Output
