#include "cli/commands.h"
#include "cli/output.h"
#include "cli/session.h"
#include "engine/passsession.h"
#include "platform/processlauncher.h"

#include <QJsonDocument>
#include <QStringList>

using namespace Qt::StringLiterals;
#include <QTextStream>

namespace Fenlowctl {

int PassCommand::execute(Session &session, const Invocation &invocation)
{
    expectArguments(invocation, 1);
    session.open();
    Services &services = session.services();
    const std::unique_ptr<ProcessLauncher> launcher = services.launcher(session.path());
    PassSession passes(session.path(), session.settings(), {services.files, *launcher, services.clock});
    const PassOutcome outcome = passes.pass(session.rules(), invocation.options.dryRun);
    const PassReport &report = outcome.report;
    QStringList historyProblems{outcome.historyProblem};
    // --wait: every program this pass started, or queued, to its end.
    QList<PassEvent> ends;
    bool programsFailed = false;
    if (invocation.options.wait && !invocation.options.dryRun) {
        while (!passes.programsIdle()) {
            passes.waitForEnds(1000);
            const PassOutcome followed = passes.follow();
            historyProblems.append(followed.historyProblem);
            for (const PassEvent &event : followed.report.events) {
                if (event.kind == PassEvent::Kind::Ended) {
                    ends.append(event);
                    programsFailed = programsFailed || event.end().failed();
                }
            }
        }
    }
    if (invocation.options.json) {
        QJsonObject json = Output::passJson(report, invocation.options.dryRun);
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
    return report.failures.isEmpty() && !programsFailed ? Done : DoneWithFailures;
}

} // namespace Fenlowctl
