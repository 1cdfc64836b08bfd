#pragma once

#include "engine/dispatchpass.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

class QTextStream;
class RuleStore;
struct FolderSettings;
struct HistoryEntry;
struct PassOutcome;

// Everything fenlowctl prints, in one place: the lines for a person, the JSON for a program.
namespace Fenlowctl::Output {

// status: the folders, then every rule in pass order, numbered from 1.
void printStatus(const FolderSettings &settings, RuleStore &rules, QTextStream &out);
[[nodiscard]] QJsonObject statusJson(const FolderSettings &settings, RuleStore &rules);
// rules list: every rule in pass order, numbered from 1, a Null shown as <null>.
void printRules(RuleStore &rules, QTextStream &out);

// pass: one line per file (moved with the start that followed, waiting, or would move).
void printFiles(const PassReport &report, QTextStream &out);
[[nodiscard]] QJsonObject passJson(const PassReport &report, bool dryRun);
// pass --wait: one line per program's end, and the ends as JSON.
void printEnds(const QList<PassEvent> &ends, QTextStream &out);
[[nodiscard]] QJsonArray endsJson(const QList<PassEvent> &ends);
// run: what a pass at the minute did, each line stamped with the time, and its problems when
// they are news.
void printMinute(const PassOutcome &outcome, const QString &stamp, QTextStream &err);

// history: one entry a line, or one JSON object.
[[nodiscard]] // "再実行\tfile\tpattern\tcommand\tpid\t(#ID)": a start that repeats the failed end numbered ID.
[[nodiscard]] QString
retryLine(const PassEvent &event);
QString historyLine(const HistoryEntry &entry);
[[nodiscard]] QJsonObject historyJson(const HistoryEntry &entry);

} // namespace Fenlowctl::Output
