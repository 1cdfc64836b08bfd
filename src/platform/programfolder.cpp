/*
 * Picks, creates and enters the folder the program keeps its files in. chooseProgramFolder takes
 * the given folder first (made absolute), then the executable's folder when Fenlow.ini or
 * AttFile.mdb is in it, else the per-user folder; ApplicationProgramFolder picks once, at
 * construction, and remembers whether the folder was given. create refuses a given path that is
 * not a folder, then createProgramFolder makes a missing one or checks that an existing one can be
 * written.
 */
#include "platform/programfolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>
#include <unistd.h>

using namespace Qt::StringLiterals;

QString chooseProgramFolder(const QString &given, const QString &executableFolder, const QString &perUserFolder)
{
    if (!given.isEmpty()) {
        return QDir(given).absolutePath();
    }
    const QDir executable(executableFolder);
    // For example, an executable folder holding only AttFile.mdb is returned as it came, without
    // being made absolute.
    if (executable.exists(u"Fenlow.ini"_s) || executable.exists(u"AttFile.mdb"_s)) {
        return executableFolder;
    }
    return perUserFolder;
}

QString perUserProgramFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + u"/Fenlow"_s;
}

ApplicationProgramFolder::ApplicationProgramFolder(const QString &given)
    : m_folder(chooseProgramFolder(given, QCoreApplication::applicationDirPath(), perUserProgramFolder()))
    , m_given(!given.isEmpty())
{
}

QString ApplicationProgramFolder::path() const
{
    return QDir::toNativeSeparators(m_folder);
}

Result<> ApplicationProgramFolder::makeCurrent()
{
    if (!QDir::setCurrent(m_folder)) {
        // The system's reason is shown only when the folder exists; a missing one gets the fixed
        // message.
        return Result<>::failure(QDir(m_folder).exists() ? systemErrorText(errno) : u"フォルダがありません"_s);
    }
    return Result<>::success();
}

Result<bool> ApplicationProgramFolder::create()
{
    if (m_given && !QFileInfo(m_folder).isDir()) {
        // A typing slip must not become a new, empty program folder.
        return Result<bool>::failure(QFileInfo::exists(m_folder) ? u"フォルダではありません"_s
                                                                 : u"フォルダがありません"_s);
    }
    return createProgramFolder(m_folder);
}

QString ApplicationProgramFolder::homeFolder() const
{
    return QDir::homePath();
}

QString ApplicationProgramFolder::installedManual() const
{
    return QDir::cleanPath(QCoreApplication::applicationDirPath() + u"/../share/doc/fenlow/Fenguide.htm"_s);
}

Result<bool> createProgramFolder(const QString &folder)
{
    const QFileInfo info(folder);
    if (info.exists()) {
        if (!info.isDir()) {
            return Result<bool>::failure(u"フォルダではありません"_s);
        }
        // access checks write permission with the process's real user and group ids.
        if (::access(QFile::encodeName(folder).constData(), W_OK) != 0) {
            return Result<bool>::failure(systemErrorText(errno));
        }
        // false: the folder was already there and can be written; true only when mkpath made it
        // now.
        return false;
    }
    if (!QDir().mkpath(folder)) {
        return Result<bool>::failure(u"フォルダを作れません"_s);
    }
    return true;
}
