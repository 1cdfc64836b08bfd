#pragma once

#include "cli/fenlowctl.h"
#include "startup/programsession.h"

#include <memory>

class RuleStore;
struct FolderSettings;

namespace Fenlowctl {

// The program folder, its configuration and its rules, opened as the window's start-up opens
// them. Failures come with the operator's message; the command then could not run (exit 2).
class Session {
public:
    Session(Services &services, const QString &givenFolder);
    ~Session();

    // importing: the command brings the rules, Jet ones included.
    [[nodiscard]] Result<> open(bool importing = false);
    // The rules, opened at the first call.
    [[nodiscard]] Result<RuleStore *> rules();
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
