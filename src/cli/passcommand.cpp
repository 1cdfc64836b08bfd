/*
 * Runs one pass over the search folder now, in the same way a minute's pass does, optionally as a
 * dry run. A ProcessingService is built on the session's folder, rules and settings, with a
 * launcher whose working directory is the program folder. A handler connected to programsFollowed
 * collects every Ended event and history problem that the service reports. With --wait, an event
 * loop runs until programsEnded. After that the report, and any ends collected, are printed as
 * text or JSON, and failures go to the error stream.
 */
#include "cli/commands.h"
#include "cli/output.h"
#include "cli/session.h"
#include "engine/processingservice.h"
#include "platform/processlauncher.h"

#include <QEventLoop>
#include <QJsonDocument>
#include <QStringList>
#include <QTextStream>

using namespace Qt::StringLiterals;

namespace Fenlowctl {

Result<int> PassCommand::execute(Session &session, const Invocation &invocation)
{
    if (const Result<> ready = expectArguments(invocation, 1); !ready) {
        return couldNotRun(ready.reason());
    }
    if (const Result<> opened = session.open(); !opened) {
        return couldNotRun(opened.reason());
    }
    // A rule table that cannot be read stops the command before anything moves.
    if (const Result<RuleStore *> rules = session.rules(); !rules) {
        return couldNotRun(rules.reason());
    }
    Services &services = session.services();
    // The launcher is declared before processing, which holds a reference to it, so it is
    // destroyed after processing.
    const std::unique_ptr<ProcessLauncher> launcher = services.launcher(session.path());
    ProcessingService processing(session.path(), session.rulesPath(), session.settings(),
                                 {services.files, *launcher, services.clock, services.profile});
    // --wait: every program this pass started, or queued, to its end, as the service follows them.
    QList<PassEvent> ends;
    QStringList historyProblems;
    bool programsFailed = false;
    // The handler is connected before passNow, so every programsFollowed emitted from then on is
    // caught.
    QObject::connect(&processing, &ProcessingService::programsFollowed, [&](const PassOutcome &followed) {
        historyProblems.append(followed.historyProblem);
        // A failure with tries left is no failure yet: only the last try counts.
        programsFailed = programsFailed || followed.report.programsFailed > 0;
        for (const PassEvent &event : followed.report.events) {
            if (event.kind == PassEvent::Kind::Ended) {
                ends.append(event);
            }
        }
    });
    const PassOutcome outcome = processing.passNow(invocation.options.dryRun);
    const PassReport &report = outcome.report;
    // The pass's own problem comes first, followed by the follow-up problems in the order they
    // arrived. Empty ones are dropped when printing.
    historyProblems.prepend(outcome.historyProblem);
    // A dry run starts nothing, and an idle service sends no further programsEnded. Either case
    // skips the loop, which would otherwise wait for a signal that never comes.
    if (invocation.options.wait && !invocation.options.dryRun && !processing.programsIdle()) {
        QEventLoop waiting;
        QObject::connect(&processing, &ProcessingService::programsEnded, &waiting, &QEventLoop::quit);
        waiting.exec();
    }
    if (invocation.options.json) {
        QJsonObject json = Output::passJson(report, invocation.options.dryRun);
        // The "ends" key is present only with --wait, so a reader can tell "not waited" from "no
        // ends".
        if (invocation.options.wait) {
            json.insert(u"ends"_s, Output::endsJson(ends));
        }
        invocation.out << QJsonDocument(json).toJson();
    } else {
        Output::printFiles(report, invocation.out);
        Output::printEnds(ends, invocation.out);
        invocation.out << describeCounts(report) << '\n';
    }
    for (const PassFailure &failure : report.failures) {
        invocation.err << describe(failure) << '\n';
    }
    for (const QString &problem : historyProblems) {
        if (!problem.isEmpty()) {
            invocation.err << problem << '\n';
        }
    }
    // A program failure counts even when the pass itself reported none.
    return report.failures.isEmpty() && !programsFailed ? Done : DoneWithFailures;
}

} // namespace Fenlowctl
