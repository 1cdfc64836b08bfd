/*
 * Starts again the programs of failed ends from the history, either the IDs given or, with
 * --failed, every failed one. Exactly one of the two forms is accepted, and every ID is checked
 * before the session opens. The ProcessingService is built as pass builds it, and its outcome
 * lists the starts it made. Each start that repeats an earlier end is printed, and failures and
 * history problems go to the error stream.
 */
#include "cli/commands.h"
#include "cli/output.h"
#include "cli/session.h"
#include "engine/outcomes.h"
#include "engine/processingservice.h"
#include "engine/rulestore.h"
#include "platform/filenames.h"
#include "platform/processlauncher.h"

#include <QTextStream>

using namespace Qt::StringLiterals;

namespace Fenlowctl {

Result<int> RetryCommand::execute(Session &session, const Invocation &invocation)
{
    const QStringList numbers = invocation.arguments.mid(1);
    // True when both forms or neither are given: "retry 3 --failed" and a bare "retry" are both
    // refused.
    if (numbers.isEmpty() == !invocation.options.failed) {
        return couldNotRun(u"使い方: fenlowctl retry ID... | --failed (ID は fenlowctl history の番号)"_s);
    }
    QList<qint64> ids;
    for (const QString &number : numbers) {
        bool ok = false;
        const qint64 id = number.toLongLong(&ok);
        // "0", "-2" and "abc" are refused before anything is opened.
        if (!ok || id <= 0) {
            return couldNotRun(u"番号 %1 は fenlowctl history の番号ではありません"_s.arg(number));
        }
        ids.append(id);
    }
    if (const Result<> opened = session.open(); !opened) {
        return couldNotRun(opened.reason());
    }
    Services &services = session.services();
    const std::unique_ptr<ProcessLauncher> launcher = services.launcher(session.path());
    ProcessingService processing(session.path(), session.rulesPath(), session.settings(),
                                 {services.files, *launcher, services.clock, services.profile});
    // An empty ids list can only mean --failed here, since the checks above refuse every other
    // case.
    const PassOutcome outcome = ids.isEmpty() ? processing.retryEveryFailed() : processing.retry(ids);
    // The starts made, each naming the failed end it repeats; their ends are recorded as every
    // start's are, by this program folder's next Fenlow process if this one has ended.
    for (const PassEvent &event : outcome.report.events) {
        // Only events that name the end they repeat are printed.
        if (event.retryOf > 0) {
            invocation.out << Output::retryLine(event) << '\n';
        }
    }
    for (const PassFailure &failure : outcome.report.failures) {
        invocation.err << describe(failure) << '\n';
    }
    if (!outcome.historyProblem.isEmpty()) {
        invocation.err << outcome.historyProblem << '\n';
    }
    // Only a failure at the Retry step sets the status. Other failures are printed, but the
    // command still counts as done.
    const bool refused
        = std::any_of(outcome.report.failures.begin(), outcome.report.failures.end(),
                      [](const PassFailure &failure) { return failure.step == PassFailure::Step::Retry; });
    return refused ? DoneWithFailures : Done;
}

} // namespace Fenlowctl
