#pragma once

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

// One command of fenlowctl. It opens the session as it needs it and throws Stop when it cannot
// go on; it returns the exit status.
class Command {
public:
    virtual ~Command() = default;
    [[nodiscard]] virtual QString name() const = 0;
    virtual int execute(Session &session, const Invocation &invocation) = 0;
};

// Every command, in the order the help lists them.
[[nodiscard]] std::vector<std::unique_ptr<Command>> allCommands();

// The line that ends a command changing the rules: every pass reads them afresh.
[[nodiscard]] QString rulesTakenAtTheNextPass();
// The line that ends a command changing the folders.
[[nodiscard]] QString foldersTakenAtNextStartOrReload();

// Stops the command unless it got count arguments, its name included.
void expectArguments(const Invocation &invocation, qsizetype count);

} // namespace Fenlowctl
