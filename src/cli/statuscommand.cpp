/*
 * Prints the status of the configured folders and rules. It takes exactly one argument and opens
 * the session and its rules first; any failure there means the command could not run. With the
 * json option it adds counters read from the history file, and without it it prints plain text.
 */
#include "cli/commands.h"
#include "cli/output.h"
#include "cli/session.h"
#include "engine/history.h"
#include "engine/metricsfile.h"
#include "platform/filesystem.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QTextStream>

using namespace Qt::StringLiterals;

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
        QJsonObject status = Output::statusJson(session.settings(), *rules.value());
        // The figures a metrics file would hold, as the history keeps them; none before the first pass.
        Figures figures;
        const QString historyPath = joinPath(session.path(), History::FileName);
        // A missing history file is not an error, and figures keep their defaults. A history file
        // that exists but cannot be opened or read stops the command.
        if (QFileInfo::exists(historyPath)) {
            History history(historyPath);
            const Result<> opened = history.open();
            // An open failure becomes a failed read, so one check covers both steps.
            const Result<Figures> read = opened ? history.figures() : Result<Figures>::failure(opened.reason());
            if (!read) {
                return couldNotRun(read.reason());
            }
            figures = read.value();
        }
        status.insert(u"figures"_s, MetricsFile::json(figures));
        invocation.out << QJsonDocument(status).toJson();
    } else {
        Output::printStatus(session.settings(), *rules.value(), invocation.out);
    }
    return Done;
}

} // namespace Fenlowctl
