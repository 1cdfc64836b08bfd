/*
 * Maps outcomes, event kinds and failure steps to the names the history stores and the words the
 * operator reads, and builds the operator's texts from a pass report. One table pairs each Outcome
 * with both its name and its word; wordsOf and outcomeNamed search it in opposite directions, so a
 * stored name turns back into the same Outcome. describeEnd and failureWay check a program's end
 * in the same order: unknown, then timed out, then signal, then exit code. The describe functions,
 * describeCounts, describeFiles and noticeOf turn PassReport events and failures into lines, and
 * takeEarlier prepends an EndsReport to a pass report.
 */
#include "engine/outcomes.h"

#include "platform/filenames.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

struct Words {
    Outcome outcome;
    QString name;
    QString word;
};

// All ten Outcome values have exactly one row; names must stay unique, since outcomeNamed returns
// the first row that matches.
const Words all[] = {
    {Outcome::Moved, u"moved"_s, u"移動"_s},
    {Outcome::Replaced, u"replaced"_s, u"上書き"_s},
    {Outcome::Started, u"started"_s, u"起動"_s},
    {Outcome::Waiting, u"waiting"_s, u"待機"_s},
    {Outcome::WouldMove, u"would move"_s, u"移動予定"_s},
    {Outcome::Failed, u"failed"_s, u"失敗"_s},
    {Outcome::Queued, u"queued"_s, u"起動待ち"_s},
    {Outcome::Ended, u"ended"_s, u"終了"_s},
    {Outcome::Resolved, u"resolved"_s, u"解消"_s},
    {Outcome::SetAside, u"set aside"_s, u"失敗フォルダへ移動"_s},
};

const Words &wordsOf(Outcome outcome)
{
    for (const Words &words : all) {
        if (words.outcome == outcome) {
            return words;
        }
    }
    // No row matched: because every enumerator has a row, only a value outside the enum gets here,
    // and it gets the last row.
    return all[std::size(all) - 1];
}

} // namespace

// Each of the eight event kinds has its own outcome; Failed and Resolved are never produced from a
// kind, and the final return is reached only by a value outside the enum.
Outcome outcomeOf(PassEvent::Kind kind)
{
    switch (kind) {
    case PassEvent::Kind::Moved:
        return Outcome::Moved;
    case PassEvent::Kind::Replaced:
        return Outcome::Replaced;
    case PassEvent::Kind::Started:
        return Outcome::Started;
    case PassEvent::Kind::Waiting:
        return Outcome::Waiting;
    case PassEvent::Kind::WouldMove:
        return Outcome::WouldMove;
    case PassEvent::Kind::Queued:
        return Outcome::Queued;
    case PassEvent::Kind::Ended:
        return Outcome::Ended;
    case PassEvent::Kind::SetAside:
        return Outcome::SetAside;
    }
    return Outcome::Failed;
}

QString outcomeName(Outcome outcome)
{
    return wordsOf(outcome).name;
}

// The match is exact and case-sensitive: "set aside" gives SetAside, "Set aside" or an unknown
// name gives nullopt.
std::optional<Outcome> outcomeNamed(const QString &name)
{
    for (const Words &words : all) {
        if (words.name == name) {
            return words.outcome;
        }
    }
    return std::nullopt;
}

QString outcomeWord(Outcome outcome)
{
    return wordsOf(outcome).word;
}

// A value outside the enum yields an empty name.
QString stepName(PassFailure::Step step)
{
    switch (step) {
    case PassFailure::Step::Folders:
        return u"folders"_s;
    case PassFailure::Step::Rule:
        return u"rule"_s;
    case PassFailure::Step::Move:
        return u"move"_s;
    case PassFailure::Step::Launch:
        return u"launch"_s;
    case PassFailure::Step::Store:
        return u"store"_s;
    case PassFailure::Step::Leftover:
        return u"leftover"_s;
    case PassFailure::Step::Caution:
        return u"caution"_s;
    case PassFailure::Step::Program:
        return u"program"_s;
    case PassFailure::Step::Retry:
        return u"retry"_s;
    }
    return {};
}

QString describeEnd(const ProgramEnd &end)
{
    // Formatted with one decimal, so 0.44 seconds reads "(0.4 秒)"; the unknown case below does not
    // use it.
    const QString time = u"(%1 秒)"_s.arg(end.seconds, 0, 'f', 1);
    // The checks run in precedence order: an end that is both timed out and signalled is reported
    // as timed out.
    if (end.unknown) {
        return u"失敗 終了を確認できません"_s;
    }
    if (end.timedOut) {
        return u"失敗 時間切れ %1"_s.arg(time);
    }
    if (end.signal) {
        return u"失敗 シグナル %1 %2"_s.arg(*end.signal).arg(time);
    }
    // A normal exit says ended or failed according to ProgramEnd::failed(); a missing exit code
    // prints as -1.
    return u"%1 %2 %3"_s.arg(end.failed() ? outcomeWord(Outcome::Failed) : outcomeWord(Outcome::Ended))
        .arg(end.exitCode.value_or(-1))
        .arg(time);
}

QString firstOutputLine(const ProgramEnd &end)
{
    // Decodes the output as UTF-8 and skips empty sections, so "\n\nerr\nmore" gives "err"; a line
    // holding only spaces counts as not empty.
    return QString::fromUtf8(end.output).section(u'\n', 0, 0, QString::SectionSkipEmpty);
}

// Uses the same precedence as describeEnd, e.g. "code 3", or "code -1" when no exit code is known.
QString failureWay(const ProgramEnd &end)
{
    if (end.unknown) {
        return u"unknown"_s;
    }
    if (end.timedOut) {
        return u"timeout"_s;
    }
    if (end.signal) {
        return u"signal %1"_s.arg(*end.signal);
    }
    return u"code %1"_s.arg(end.exitCode.value_or(-1));
}

QString describeCounts(const PassReport &report, QueueCount queue)
{
    // Files moved and programs launched always appear, even at zero; each later part is added only
    // when its count is above zero.
    QString text = u"移動 %1 件・起動 %2 回"_s.arg(report.filesMoved).arg(report.programsLaunched);
    if (report.filesReplaced > 0) {
        text += u"・%1 %2 件"_s.arg(outcomeWord(Outcome::Replaced)).arg(report.filesReplaced);
    }
    if (report.filesWaiting > 0) {
        text += u"・待機 %1 件"_s.arg(report.filesWaiting);
    }
    // With QueueCount::Left the queued part is dropped even when there is something to show.
    if (report.programsQueued > 0 && queue == QueueCount::Shown) {
        text += u"・起動待ち %1 件"_s.arg(report.programsQueued);
    }
    if (report.programsEnded > 0) {
        text += u"・終了 %1 件"_s.arg(report.programsEnded);
    }
    if (!report.failures.isEmpty()) {
        // Counts every failure, including programs that failed between passes.
        text += u"・問題 %1 件"_s.arg(report.failures.size());
    }
    return text;
}

QStringList describeFiles(const PassReport &report, int max)
{
    QStringList lines;
    // Only moved, replaced and waiting files, starts taken on from an ended process, and ends that
    // did not fail get a line; other events are not listed.
    for (const PassEvent &event : report.events) {
        if (event.kind == PassEvent::Kind::Moved || event.kind == PassEvent::Kind::Replaced
            || event.kind == PassEvent::Kind::Waiting) {
            lines.append(outcomeWord(outcomeOf(event.kind)) + u' ' + FileNames::printable(event.file));
        } else if (event.adopted && event.kind == PassEvent::Kind::Started) {
            lines.append(u"%1 %2 (%3)"_s.arg(outcomeWord(Outcome::Started), FileNames::printable(event.file),
                                             adoptedStartText()));
        } else if (event.kind == PassEvent::Kind::Ended && !event.end().failed()) {
            lines.append(describeEnd(event.end()) + u' ' + FileNames::printable(event.file));
        }
    }
    // Failures without a file, such as a folder problem, get no line.
    for (const PassFailure &failure : report.failures) {
        if (!failure.file.isEmpty()) {
            lines.append(u"問題 "_s + FileNames::printable(failure.file));
        }
    }
    // All lines are built first and then cut, so a report with 50 lines and max 20 shows the first
    // 20 events and failures.
    return lines.mid(0, max);
}

QString describe(const PassFailure &failure)
{
    // Folders, Leftover and Caution failures already carry a full sentence in reason, and a Retry
    // without a file does too; the other steps wrap reason with the file, rule or waiting count.
    switch (failure.step) {
    case PassFailure::Step::Folders:
        return failure.reason;
    case PassFailure::Step::Rule:
        return u"規則「%1」のプログラムを起動できないため、ファイル %2 件を検索フォルダに残しました: %3"_s
            .arg(failure.pattern)
            .arg(failure.waiting)
            .arg(failure.reason);
    case PassFailure::Step::Move:
        return u"%1 を作業フォルダへ移動できません (検索フォルダに残しました): %2"_s.arg(
            FileNames::printable(failure.file), failure.reason);
    case PassFailure::Step::Launch:
        return u"%1 は作業フォルダへ移動しましたが、規則「%2」のプログラムを起動できません: %3"_s.arg(
            FileNames::printable(failure.file), failure.pattern, failure.reason);
    case PassFailure::Step::Store:
        return u"規則の変更を書き込めません: %1"_s.arg(failure.reason);
    case PassFailure::Step::Leftover:
    case PassFailure::Step::Caution:
        return failure.reason;
    case PassFailure::Step::Program:
        return u"%1 の規則「%2」のプログラム: %3"_s.arg(FileNames::printable(failure.file), failure.pattern,
                                                        failure.reason);
    case PassFailure::Step::Retry:
        return failure.file.isEmpty()
            ? failure.reason
            : u"%1 を再実行できません: %2"_s.arg(FileNames::printable(failure.file), failure.reason);
    }
    return failure.reason;
}

// An empty failure list gives an empty Notice. Otherwise the title is chosen by the first
// failure's step, the body describes that failure, and, for example, three failures add a line
// counting 2 more. The file is the first failure's, so it is empty for a folder problem.
Notice noticeOf(const PassReport &failures)
{
    if (failures.failures.isEmpty()) {
        return {};
    }
    const PassFailure &first = failures.failures.first();
    Notice notice;
    switch (first.step) {
    case PassFailure::Step::Program:
        notice.summary = u"Fenlow: プログラムが失敗しました"_s;
        break;
    case PassFailure::Step::Folders:
    case PassFailure::Step::Caution:
    case PassFailure::Step::Leftover:
        notice.summary = u"Fenlow: フォルダに問題があります"_s;
        break;
    default:
        notice.summary = u"Fenlow: 処理できないファイルがあります"_s;
        break;
    }
    notice.body = describe(first);
    if (failures.failures.size() > 1) {
        notice.body += u"\nほか %1 件"_s.arg(failures.failures.size() - 1);
    }
    notice.file = first.file;
    return notice;
}

QString adoptedStartText()
{
    return u"再起動後に起動しました"_s;
}

// Lists the total, then at most kListed failures and a count of the rest: 25 failures give 20
// bullets and a line counting 5 more.
QString describe(const PassReport &report)
{
    // A pass over thousands of files can fail for each of them; the first ones tell the story.
    constexpr qsizetype kListed = 20;
    // Programs that failed between passes are no pass's problems, and have no pass's counts.
    const bool programsOnly = std::all_of(report.failures.begin(), report.failures.end(),
                                          [](const PassFailure &f) { return f.step == PassFailure::Step::Program; });
    // An empty failure list also counts as programsOnly, since all_of holds over nothing.
    const bool passDidSomething = report.filesMoved > 0 || report.programsLaunched > 0 || report.filesWaiting > 0;
    QStringList lines{programsOnly ? u"プログラムの失敗が %1 件ありました。"_s.arg(report.failures.size())
                                   : u"振り分け処理で %1 件の問題がありました。"_s.arg(report.failures.size())};
    for (qsizetype i = 0; i < std::min(kListed, report.failures.size()); ++i) {
        lines.append(u"・"_s + describe(report.failures[i]));
    }
    if (report.failures.size() > kListed) {
        lines.append(u"ほか %1 件"_s.arg(report.failures.size() - kListed));
    }
    QString counts
        = u"移動したファイル %1 件、起動したプログラム %2 回"_s.arg(report.filesMoved).arg(report.programsLaunched);
    if (report.filesReplaced > 0) {
        counts += u"、同じ名前のファイルを%1 %2 件"_s.arg(outcomeWord(Outcome::Replaced)).arg(report.filesReplaced);
    }
    if (report.filesWaiting > 0) {
        counts += u"、待機中 %1 件"_s.arg(report.filesWaiting);
    }
    // The counts line is left out only when every failure is a program's and the pass moved,
    // launched and left nothing.
    if (!programsOnly || passDidSomething) {
        lines.append(counts);
    }
    return lines.join(u'\n');
}

// Earlier events and failures go before the pass's own, keeping the order they happened in.
// filesReplaced and filesWaiting exist only in PassReport and startedAt is kept, so these stay the
// pass's own.
void PassReport::takeEarlier(const EndsReport &earlier)
{
    if (!earlier.events.isEmpty()) { // rare: a pass may have thousands of events
        events = earlier.events + events;
    }
    if (!earlier.failures.isEmpty()) {
        failures = earlier.failures + failures;
    }
    filesMoved += earlier.filesMoved;
    programsLaunched += earlier.programsLaunched;
    programsQueued += earlier.programsQueued;
    programsEnded += earlier.programsEnded;
    programsFailed += earlier.programsFailed;
}
