#include "startup/module1.h"

#include "platform/messageboxes.h"

using namespace Qt::StringLiterals;

Module1::Module1(Services services)
    : m_services(std::move(services))
    , m_program({m_services.programFolder, m_services.profile, m_services.createEmptyRules})
{
}

Module1::~Module1() = default;

void Module1::offerJetConversion()
{
    // An operator's rules in the legacy Jet format: asked at every start until converted.
    const QString rules = m_program.rulesPath();
    if (!m_services.convertJetRules || !m_program.rulesAreJet()) {
        return;
    }
    if (!m_services.messages.ask(
            u"規則のデータベース %1 は以前の形式 (Jet) です。この Fenlow で使える形式に変換しますか?\n"
            u"元のファイルは AttFile.mdb.jet として残します。"_s.arg(rules))) {
        return;
    }
    if (const Result<QString> converted = m_services.convertJetRules(rules); !converted) {
        m_services.messages.show(converted.reason());
    }
}

bool Module1::Main()
{
    // A program folder that is not there yet (an installed program's first start in the
    // per-user folder) is made, with an empty rule table; the operator then sets the folders.
    if (const Result<> opened = m_program.open(); !opened) {
        m_services.messages.show(opened.reason());
        return false;
    }
    offerJetConversion();
    m_mainWindow = m_services.createMainWindow();
    m_mainWindow->Load();

    if (const Result<> read = m_program.readConfiguration(); !read) {
        m_services.messages.show(read.reason());
        m_mainWindow->Unload();
        m_mainWindow.reset();
        return false;
    }

    m_mainWindow->setSearchFolderDisplay(m_program.settings().SearchFolder);
    m_mainWindow->setWorkFolderDisplay(m_program.settings().WorkFolder);
    if (m_program.isNew()) {
        m_mainWindow->showEveryControl();
    }
    m_mainWindow->Show();
    if (m_program.isNew()) {
        m_mainWindow->openFolderSettingsSoon();
    }
    return true;
}
