/*
 * Opens or creates the file at path with mode 0600 and PrivateFiles::OpenFlags, and turns refused
 * opens into the operator's reasons. It then checks, through the opened descriptor, that the file
 * is regular and owned by the effective user, and removes group and other write bits; the first
 * failing check decides the result.
 */
#include "platform/ownfile.h"

#include "keeper/privatefiles.h"

#include <QFile>

#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

Result<> makeOwnFile(const QString &path)
{
    const int fd
        = ::openat(AT_FDCWD, QFile::encodeName(path).constData(), O_RDWR | O_CREAT | PrivateFiles::OpenFlags, 0600);
    if (fd < 0) {
        const int error = errno;
        // refusalOf classifies the open's errno; an EISDIR from opening a folder for writing gets
        // the same not-plain message as Refusal::NotPlain.
        if (PrivateFiles::refusalOf(error) == PrivateFiles::Refusal::Link) {
            return Result<>::failure(u"%1 はリンクなので使いません"_s.arg(path));
        }
        if (PrivateFiles::refusalOf(error) == PrivateFiles::Refusal::NotPlain || error == EISDIR) {
            return Result<>::failure(u"%1 は通常のファイルではないので使いません"_s.arg(path));
        }
        return Result<>::failure(u"%1 を開けません: %2"_s.arg(path, systemErrorText(error)));
    }
    struct stat info { };
    Result<> made = Result<>::success();
    // The checks use the descriptor rather than the path, so they describe the very file that was
    // opened.
    if (::fstat(fd, &info) != 0) {
        made = Result<>::failure(u"%1 を調べられません: %2"_s.arg(path, systemErrorText(errno)));
    } else if (!S_ISREG(info.st_mode)) {
        made = Result<>::failure(u"%1 は通常のファイルではないので使いません"_s.arg(path));
    } else if (info.st_uid != ::geteuid()) {
        made = Result<>::failure(u"%1 はほかのユーザーのファイルなので使いません"_s.arg(path));
    } else if ((info.st_mode & 022) != 0 && ::fchmod(fd, info.st_mode & 07755) != 0) {
        made = Result<>::failure(u"%1 のほかのユーザーの書き込みを外せません: %2"_s.arg(path, systemErrorText(errno)));
    }
    ::close(fd);
    return made;
}
