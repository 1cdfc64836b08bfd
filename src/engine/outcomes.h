#pragma once

#include "engine/passreport.h"

#include <QString>
#include <QStringList>

#include <optional>

// What happened to a file, as the history keeps it: each of a pass's events, and a failure.
// The words for them are defined here once, for the report, the history, the history window and
// fenlowctl alike.
enum class Outcome {
    Moved,
    Replaced, // moved in place of a file of the same name in the work folder
    Started,
    Waiting,
    WouldMove,
    Failed,
    Queued, // its program waits for another to end
    Ended, // its program ended, well or not
    Resolved, // a problem of a rule or of the folders, told while it lasted, is gone
    SetAside, // moved into the failed folder: its program failed for the last time
};

[[nodiscard]] Outcome outcomeOf(PassEvent::Kind kind);
// The name the history stores and fenlowctl prints: "moved", "replaced", "started", "waiting",
// "would move", "failed", "queued", "ended", "resolved", "set aside".
[[nodiscard]] QString outcomeName(Outcome outcome);
[[nodiscard]] std::optional<Outcome> outcomeNamed(const QString &name);
// The operator's word: "移動", "上書き", "起動", "待機", "移動予定", "失敗", "起動待ち", "終了", "解消",
// "失敗フォルダへ移動".
[[nodiscard]] QString outcomeWord(Outcome outcome);
// The name the history stores for the step at which a pass failed: "folders", "move", ...
[[nodiscard]] QString stepName(PassFailure::Step step);
// How a program ended, in the operator's words: "終了 0 (1.2 秒)", "失敗 3 (0.4 秒)",
// "失敗 シグナル 9 (2.0 秒)", "失敗 時間切れ (60.0 秒)".
[[nodiscard]] QString describeEnd(const ProgramEnd &end);
// The first line of what the program said, that is not empty.
[[nodiscard]] QString firstOutputLine(const ProgramEnd &end);
// How it failed, apart from the file and the time ("code 3", "signal 9", "timeout", "unknown").
[[nodiscard]] QString failureWay(const ProgramEnd &end);

// What a start that a Fenlow process which ended left undone says when it is made.
[[nodiscard]] QString adoptedStartText();
// The operator's wording of one failure, and of a pass's failures as one report.
[[nodiscard]] QString describe(const PassFailure &failure);
[[nodiscard]] QString describe(const PassReport &report);
// A pass's failures as one desktop notification: a title, the first failure (naming its rule,
// file and code) with how many more, and the file the history should open on (none for a
// folder's problem).
struct Notice {
    QString summary;
    QString body;
    QString file;
};
[[nodiscard]] Notice noticeOf(const PassReport &failures);
// A pass at a glance: "移動 4 件・起動 4 回", then "・上書き N 件", "・待機 N 件", "・起動待ち N 件"
// (unless the queue is shown elsewhere, as it stands now) and "・問題 N 件" when there are any.
enum class QueueCount { Shown, Left };
[[nodiscard]] QString describeCounts(const PassReport &report, QueueCount queue = QueueCount::Shown);
// The pass's files, one line each ("移動 a.txt"), the first max of them.
[[nodiscard]] QStringList describeFiles(const PassReport &report, int max);
