#include "platform/filecalls.h"

#include <cerrno>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>

void Fd::reset(int fd)
{
    if (m_fd >= 0) {
        ::close(m_fd);
    }
    m_fd = fd;
}

int FileCalls::openAt(int folder, const char *name, int flags, mode_t mode)
{
    return ::openat(folder, name, flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode);
}

int FileCalls::statAt(int folder, const char *name, struct stat *info)
{
    return ::fstatat(folder, name, info, AT_SYMLINK_NOFOLLOW);
}

int FileCalls::renameAt(int fromFolder, const char *from, int toFolder, const char *to, unsigned flags)
{
    if (flags == 0) {
        return ::renameat(fromFolder, from, toFolder, to);
    }
    return ::renameat2(fromFolder, from, toFolder, to, flags);
}

int FileCalls::unlinkAt(int folder, const char *name)
{
    return ::unlinkat(folder, name, 0);
}

int FileCalls::setLease(int fd, int type)
{
    return ::fcntl(fd, F_SETLEASE, type);
}

namespace {

bool writeAll(int to, const char *data, size_t size, off_t offset)
{
    while (size > 0) {
        const ssize_t put = ::pwrite(to, data, size, offset);
        if (put < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data += put;
        size -= size_t(put);
        offset += put;
    }
    return true;
}

} // namespace

int FileCalls::copyData(int from, int to, off_t size)
{
    // Where the file system can share the data (a clone), the copy costs no data at all and is
    // still a file of its own: what is written to either later never shows in the other.
    if (size > 0 && ::ioctl(to, FICLONE, from) == 0) {
        struct stat cloned { };
        if (::fstat(to, &cloned) == 0 && cloned.st_size == size) {
            return 0;
        }
        if (::ftruncate(to, 0) != 0) {
            return -1;
        }
    }
    // Only the parts that hold data are read and written; a hole stays a hole, so a sparse file
    // takes in the work folder what it took in the search folder.
    static thread_local char buffer[1 << 17];
    off_t data = 0;
    while (data < size) {
        data = ::lseek(from, data, SEEK_DATA);
        if (data < 0) {
            if (errno == ENXIO) {
                break; // only a hole is left
            }
            if (errno != EINVAL) {
                return -1;
            }
            data = 0; // a file system that cannot tell: all of it is data
        }
        off_t hole = ::lseek(from, data, SEEK_HOLE);
        if (hole < 0) {
            hole = size;
        }
        hole = std::min(hole, size);
        for (off_t at = data; at < hole;) {
            const ssize_t got = ::pread(from, buffer, size_t(std::min<off_t>(sizeof buffer, hole - at)), at);
            if (got < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return -1;
            }
            if (got == 0) {
                errno = ENODATA; // shorter than it was: being cut
                return -1;
            }
            if (!writeAll(to, buffer, size_t(got), at)) {
                return -1;
            }
            at += got;
        }
        data = hole;
    }
    return ::ftruncate(to, size);
}

int FileCalls::freeBytes(int folder, quint64 *bytes)
{
    struct statvfs info { };
    if (::fstatvfs(folder, &info) != 0) {
        return -1;
    }
    *bytes = quint64(info.f_bavail) * quint64(info.f_frsize);
    return 0;
}

int FileCalls::linkAt(int fromFolder, const char *from, int toFolder, const char *to)
{
    return ::linkat(fromFolder, from, toFolder, to, 0);
}

int FileCalls::fileSystemType(int folder, unsigned long *type)
{
    struct statfs info { };
    if (::fstatfs(folder, &info) != 0) {
        return -1;
    }
    *type = static_cast<unsigned long>(info.f_type);
    return 0;
}

qint64 FileCalls::secondsNow()
{
    return qint64(::time(nullptr));
}

int renameNoReplace(FileCalls &calls, int fromFolder, const char *from, int toFolder, const char *to)
{
    if (calls.renameAt(fromFolder, from, toFolder, to, RENAME_NOREPLACE) == 0) {
        return 0;
    }
    if (errno != EINVAL && errno != ENOSYS) {
        return -1;
    }
    if (calls.linkAt(fromFolder, from, toFolder, to) == 0) {
        return calls.unlinkAt(fromFolder, from);
    }
    if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS) {
        return -1;
    }
    // Neither (smbnetfs): a rename where the name is free. SMB's own rename never replaces.
    struct stat taken { };
    if (calls.statAt(toFolder, to, &taken) == 0) {
        errno = EEXIST;
        return -1;
    }
    return calls.renameAt(fromFolder, from, toFolder, to);
}

FileCalls &FileCalls::system()
{
    static FileCalls calls;
    return calls;
}

bool forEachEntry(int folder, const std::function<void(const char *name, unsigned char type)> &visit)
{
    // A descriptor of its own, so that each listing starts at the beginning.
    const int fd = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    DIR *dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return false;
    }
    while (const dirent *entry = ::readdir(dir)) {
        const char *name = entry->d_name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) {
            continue;
        }
        visit(name, entry->d_type);
    }
    ::closedir(dir);
    return true;
}
