#pragma once

// Fenlow's private state in a folder of starts, as Fenlow and its keepers open it: relative to a
// folder already checked, never following a link, never waiting on a FIFO, and only what is
// Fenlow's user's alone (owned by it, writable by nobody else). No Qt: the keeper uses it too.

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace PrivateFiles {

constexpr int OpenFlags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;

// Why something found in a folder of starts is not used.
enum class Refusal { None, Missing, Link, NotOurs, NotPlain, Other };

// Owned by this user, writable by nobody else, and a folder or a regular file as asked.
inline Refusal check(int fd, bool folder)
{
    struct stat info { };
    if (::fstat(fd, &info) != 0) {
        return Refusal::Other;
    }
    if (folder ? !S_ISDIR(info.st_mode) : !S_ISREG(info.st_mode)) {
        return Refusal::NotPlain;
    }
    if (info.st_uid != ::geteuid() || (info.st_mode & 022) != 0) {
        return Refusal::NotOurs;
    }
    return Refusal::None;
}

inline Refusal refusalOf(int error)
{
    if (error == ENOENT) {
        return Refusal::Missing;
    }
    if (error == ELOOP) {
        return Refusal::Link;
    }
    if (error == ENOTDIR || error == ENXIO) {
        return Refusal::NotPlain;
    }
    return Refusal::Other;
}

// Opens name in folder: a regular file of ours (made with mode 0600 when flags has O_CREAT), or
// -1 with refusal set and errno kept.
inline int openFile(int folder, const char *name, int flags, Refusal *refusal = nullptr)
{
    const int fd = ::openat(folder, name, flags | OpenFlags, 0600);
    Refusal found = fd < 0 ? refusalOf(errno) : check(fd, false);
    if (fd >= 0 && found != Refusal::None) {
        ::close(fd);
        errno = found == Refusal::NotOurs ? EPERM : EINVAL;
    }
    if (refusal) {
        *refusal = found;
    }
    return found == Refusal::None ? fd : -1;
}

// Opens the folder name in folder, made with mode 0700 first when make; -1 with refusal set.
inline int openFolder(int folder, const char *name, bool make, Refusal *refusal = nullptr)
{
    if (make && ::mkdirat(folder, name, 0700) != 0 && errno != EEXIST) {
        if (refusal) {
            *refusal = refusalOf(errno);
        }
        return -1;
    }
    const int fd = ::openat(folder, name, O_RDONLY | O_DIRECTORY | OpenFlags);
    Refusal found = fd < 0 ? refusalOf(errno) : check(fd, true);
    if (fd >= 0 && found != Refusal::None) {
        ::close(fd);
        errno = found == Refusal::NotOurs ? EPERM : ENOTDIR;
    }
    if (refusal) {
        *refusal = found;
    }
    return found == Refusal::None ? fd : -1;
}

inline bool writeAll(int fd, const std::string &bytes)
{
    std::size_t at = 0;
    while (at < bytes.size()) {
        const ssize_t written = ::write(fd, bytes.data() + at, bytes.size() - at);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        at += std::size_t(written);
    }
    return true;
}

} // namespace PrivateFiles
