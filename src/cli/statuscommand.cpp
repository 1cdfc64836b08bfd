#include "cli/commands.h"
#include "cli/output.h"
#include "cli/session.h"

#include <QJsonDocument>
#include <QTextStream>

namespace Fenlowctl {

Result<int> StatusCommand::execute(Session &session, const Invocation &invocation)
{
    if (const Result<> ready = expectArguments(invocation, 1); !ready) {
        return couldNotRun(ready.reason());
    }
    if (const Result<> opened = session.open(); !opened) {
        return couldNotRun(opened.reason());
    }
    const Result<RuleStore *> rules = session.rules();
    if (!rules) {
        return couldNotRun(rules.reason());
    }
    if (invocation.options.json) {
        invocation.out << QJsonDocument(Output::statusJson(session.settings(), *rules.value())).toJson();
    } else {
        Output::printStatus(session.settings(), *rules.value(), invocation.out);
    }
    return Done;
}

} // namespace Fenlowctl
