/*
 * Opens the program folder the way the window's start-up does, in a fixed order: open() opens the
 * program session, refuses Jet-format rules unless the command imports them, and then reads the
 * configuration. rules() opens the rule store only on its first call and keeps it for later calls.
 * A store that fails to open is thrown away, so the next call tries again.
 */
#include "cli/session.h"

#include "config/foldersettings.h"
#include "engine/rulestore.h"
#include "platform/programfolder.h"

using namespace Qt::StringLiterals;

namespace Fenlowctl {

// m_program's initializer dereferences m_folder, so m_folder must stay declared before m_program.
Session::Session(Services &services, const QString &givenFolder)
    : m_services(services)
    , m_folder(services.programFolder(givenFolder))
    , m_program({*m_folder, services.profile, &RuleStore::createEmpty})
{
}

Session::~Session() = default;

Result<> Session::open(bool importing)
{
    const Result<> opened
        = m_program.open(importing ? ProgramSession::FirstUse::WithoutRules : ProgramSession::FirstUse::WithEmptyRules);
    if (!opened) {
        return opened;
    }
    // Importing is the one command that converts Jet rules, so only it may open them.
    if (!importing && m_program.rulesAreJet()) {
        return Result<>::failure(u"規則のデータベース %1 は以前の形式 (Jet) です。"
                                 u"fenlowctl import-rules %1 --replace でこの Fenlow の形式に変換してください。"_s.arg(
                                     m_program.rulesPath()));
    }
    return m_program.readConfiguration();
}

Result<RuleStore *> Session::rules()
{
    if (!m_rules) {
        m_rules = std::make_unique<RuleStore>(m_program.rulesPath());
        QString failure;
        // The connection lasts only while Open runs, because the lambda writes into the local
        // failure, which no longer exists once rules() returns.
        const QMetaObject::Connection failed = QObject::connect(
            m_rules.get(), &RuleStore::Error, [&failure](const QString &description) { failure = description; });
        m_rules->Open();
        QObject::disconnect(failed);
        if (!m_rules->isOpen()) {
            const QString reason = failure;
            // Dropping the half-opened store lets a later call try to open it again.
            m_rules.reset();
            return Result<RuleStore *>::failure(reason);
        }
    }
    return m_rules.get();
}

} // namespace Fenlowctl
