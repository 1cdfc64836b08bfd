#pragma once

#include "cli/command.h"

// The commands, one small class each; their work is in a file of its own.
namespace Fenlowctl {

#define FENLOWCTL_COMMAND(Class, commandName)                                                                          \
    class Class final : public Command {                                                                               \
    public:                                                                                                            \
        QString name() const override { return QStringLiteral(commandName); }                                          \
        Result<int> execute(Session &session, const Invocation &invocation) override;                                  \
    };

// status: the two folders and the rules in pass order.
FENLOWCTL_COMMAND(StatusCommand, "status")
// pass [--dry-run]: one pass now.
FENLOWCTL_COMMAND(PassCommand, "pass")
// run: a pass at each new minute until SIGTERM or SIGINT.
FENLOWCTL_COMMAND(RunCommand, "run")
// rules list | add PATTERN COMMAND | delete N.
FENLOWCTL_COMMAND(RulesCommand, "rules")
// set-folders SEARCH WORK: what "登録" does.
FENLOWCTL_COMMAND(SetFoldersCommand, "set-folders")
// history [--since] [--file] [--limit]: what happened to each file, newest first.
FENLOWCTL_COMMAND(HistoryCommand, "history")
// retry ID... | --failed: the programs of failed ends started again.
FENLOWCTL_COMMAND(RetryCommand, "retry")
// import-rules FILE [--replace] [--code-page]: a Jet file's rules into the program folder.
FENLOWCTL_COMMAND(ImportRulesCommand, "import-rules")

#undef FENLOWCTL_COMMAND

} // namespace Fenlowctl
