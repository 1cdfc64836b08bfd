#include "cli/session.h"

#include "config/foldersettings.h"
#include "engine/rulestore.h"
#include "platform/programfolder.h"

using namespace Qt::StringLiterals;

namespace Fenlowctl {

Session::Session(Services &services, const QString &givenFolder)
    : m_services(services)
    , m_folder(services.programFolder(givenFolder))
    , m_program({*m_folder, services.profile, &RuleStore::createEmpty})
{
}

Session::~Session() = default;

void Session::open(bool importing)
{
    const Result<> opened
        = m_program.open(importing ? ProgramSession::FirstUse::WithoutRules : ProgramSession::FirstUse::WithEmptyRules);
    if (!opened) {
        throw Stop{CouldNotRun, opened.reason()};
    }
    if (!importing && m_program.rulesAreJet()) {
        throw Stop{CouldNotRun,
                   u"規則のデータベース %1 は以前の形式 (Jet) です。"
                   u"fenlowctl import-rules %1 --replace でこの Fenlow の形式に変換してください。"_s.arg(
                       m_program.rulesPath())};
    }
    if (const Result<> read = m_program.readConfiguration(); !read) {
        throw Stop{CouldNotRun, read.reason()};
    }
}

RuleStore &Session::rules()
{
    if (!m_rules) {
        m_rules = std::make_unique<RuleStore>(m_program.rulesPath());
        QString failure;
        const QMetaObject::Connection failed = QObject::connect(
            m_rules.get(), &RuleStore::Error, [&failure](const QString &description) { failure = description; });
        m_rules->Open();
        QObject::disconnect(failed);
        if (!m_rules->isOpen()) {
            throw Stop{CouldNotRun, failure};
        }
    }
    return *m_rules;
}

} // namespace Fenlowctl
