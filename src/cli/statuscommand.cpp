#include "cli/commands.h"
#include "cli/output.h"
#include "cli/session.h"

#include <QJsonDocument>
#include <QTextStream>

namespace Fenlowctl {

int StatusCommand::execute(Session &session, const Invocation &invocation)
{
    expectArguments(invocation, 1);
    session.open();
    if (invocation.options.json) {
        invocation.out << QJsonDocument(Output::statusJson(session.settings(), session.rules())).toJson();
    } else {
        Output::printStatus(session.settings(), session.rules(), invocation.out);
    }
    return Done;
}

} // namespace Fenlowctl
