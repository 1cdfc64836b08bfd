/*
 * Opens a program folder in a fixed order: create it, give a new folder an empty rule table, make
 * the first search and work folders and record them, then make the folder the current directory.
 * readConfiguration later fills m_settings from the same profile. Each step stops at its first
 * failure and returns a message that names the folder or file.
 */
#include "startup/programsession.h"

#include "platform/filesystem.h"
#include "platform/jetrules.h"
#include "platform/programfolder.h"

#include <QDir>

using namespace Qt::StringLiterals;

ProgramSession::ProgramSession(Services services)
    : m_services(std::move(services))
{
}

QString ProgramSession::path() const
{
    return m_services.programFolder.path();
}

QString ProgramSession::rulesPath() const
{
    return joinPath(path(), u"AttFile.mdb"_s);
}

Result<> ProgramSession::open(FirstUse firstUse)
{
    // Only the per-user default is made here; a folder named on the command line must exist.
    const Result<bool> created = m_services.programFolder.create();
    if (!created) {
        return Result<>::failure(
            u"プログラムのフォルダ %1 を作れないか、書き込めません。\n%2"_s.arg(path(), created.reason()));
    }
    // True only when this call made the folder. It decides isNew and the first-use steps below.
    m_isNew = created.value();
    // With WithoutRules, a new folder gets no AttFile.mdb here.
    if (m_isNew && firstUse == FirstUse::WithEmptyRules) {
        if (const Result<> made = m_services.createEmptyRules(rulesPath()); !made) {
            return Result<>::failure(u"規則のデータベース %1 を作れません。\n%2"_s.arg(rulesPath(), made.reason()));
        }
    }
    if (m_isNew) {
        if (const Result<> made = makeFirstFolders(); !made) {
            return made;
        }
    }
    // Done last, so the relative rule name resolves against a folder that is complete.
    if (const Result<> current = m_services.programFolder.makeCurrent(); !current) {
        return Result<>::failure(u"プログラムのフォルダ %1 に移動できません。\n%2"_s.arg(path(), current.reason()));
    }
    return Result<>::success();
}

FolderSettings ProgramSession::firstFolders(const QString &homeFolder)
{
    // For example, home /home/op gives /home/op/Fenlow/検索フォルダ and /home/op/Fenlow/作業フォルダ.
    return {joinPath(joinPath(homeFolder, u"Fenlow"_s), u"検索フォルダ"_s),
            joinPath(joinPath(homeFolder, u"Fenlow"_s), u"作業フォルダ"_s)};
}

Result<> ProgramSession::makeFirstFolders()
{
    // Folders that can exist here, rather than the defaults of the home platform, which cannot.
    const FolderSettings first = firstFolders(m_services.programFolder.homeFolder());
    for (const QString &folder : {first.SearchFolder, first.WorkFolder}) {
        // mkpath also makes missing parents and succeeds on an existing folder. A failure on the
        // work folder leaves the search folder made.
        if (!QDir().mkpath(folder)) {
            return Result<>::failure(u"フォルダ %1 を作れません。"_s.arg(folder));
        }
    }
    // Saved so that readConfiguration finds these two folders.
    if (const Result<> saved = SaveInitInfo(first, m_services.profile, path()); !saved) {
        return Result<>::failure(configurationWriteFailedMessage(configurationFilePath(path()), saved.reason()));
    }
    return Result<>::success();
}

Result<> ProgramSession::readConfiguration()
{
    if (const Result<> read = GetInitInfo(m_settings, m_services.profile, path()); !read) {
        return Result<>::failure(configurationReadFailedMessage(configurationFilePath(path()), read.reason()));
    }
    return Result<>::success();
}

bool ProgramSession::rulesAreJet() const
{
    return JetRules::isJetFile(rulesPath());
}
