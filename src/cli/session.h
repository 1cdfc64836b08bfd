#pragma once

#include "cli/fenlowctl.h"
#include "startup/programsession.h"

#include <memory>

class RuleStore;
struct FolderSettings;

namespace Fenlowctl {

// A command that cannot go on: its message, and the status to exit with.
struct Stop {
    int status;
    QString message;
};

// The program folder, its configuration and its rules, opened as the window's start-up opens
// them. Failures stop the command (Stop, exit 2) with the operator's message.
class Session {
public:
    Session(Services &services, const QString &givenFolder);
    ~Session();

    // importing: the command brings the rules, Jet ones included.
    void open(bool importing = false);
    // The rules, opened at the first call.
    RuleStore &rules();
    [[nodiscard]] QString path() const { return m_program.path(); }
    [[nodiscard]] QString rulesPath() const { return m_program.rulesPath(); }
    [[nodiscard]] FolderSettings &settings() { return m_program.settings(); }
    [[nodiscard]] Services &services() { return m_services; }

private:
    Services &m_services;
    std::unique_ptr<ProgramFolder> m_folder;
    ProgramSession m_program;
    std::unique_ptr<RuleStore> m_rules;
};

} // namespace Fenlowctl
