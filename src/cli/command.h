#pragma once

#include "platform/result.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

class QTextStream;

namespace Fenlowctl {

class Session;

// The options a command may read, as the command line gave them.
struct Options {
    bool json = false;
    bool dryRun = false;
    bool wait = false;
    bool replace = false;
    bool failed = false;
    QString since;
    QString file;
    QString limit;
    QString codePage;
    QString minuteSeconds;
};

// What a command works with besides its session.
struct Invocation {
    QStringList arguments; // the command's name first
    Options options;
    QTextStream &out;
    QTextStream &err;
};

// One command of fenlowctl. It opens the session as it needs it; it returns the exit status, or
// a failure with the operator's reason when it could not run (exit 2).
class Command {
public:
    virtual ~Command() = default;
    [[nodiscard]] virtual QString name() const = 0;
    virtual Result<int> execute(Session &session, const Invocation &invocation) = 0;
};

// Every command, in the order the help lists them.
[[nodiscard]] std::vector<std::unique_ptr<Command>> allCommands();

// The line that ends a command changing the rules: every pass reads them afresh.
[[nodiscard]] QString rulesTakenAtTheNextPass();
// The line that ends a command changing the folders.
[[nodiscard]] QString foldersTakenAtNextStartOrReload();

// A failure unless the command got count arguments, its name included.
[[nodiscard]] Result<> expectArguments(const Invocation &invocation, qsizetype count);
// The command could not run, for reason.
[[nodiscard]] inline Result<int> couldNotRun(const QString &reason)
{
    return Result<int>::failure(reason);
}

} // namespace Fenlowctl
