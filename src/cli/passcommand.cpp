#include "cli/commands.h"
#include "cli/output.h"
#include "cli/session.h"
#include "engine/passsession.h"
#include "platform/processlauncher.h"

#include <QJsonDocument>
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
    if (invocation.options.json) {
        invocation.out << QJsonDocument(Output::passJson(report, invocation.options.dryRun)).toJson();
    } else {
        Output::printFiles(report, invocation.out);
        invocation.out << describeCounts(report) << '\n';
    }
    for (const PassFailure &failure : report.failures) {
        invocation.err << describe(failure) << '\n';
    }
    if (!outcome.historyProblem.isEmpty()) {
        invocation.err << outcome.historyProblem << '\n';
    }
    return report.failures.isEmpty() ? Done : DoneWithFailures;
}

} // namespace Fenlowctl
