#pragma once

#include <QByteArray>

#include <functional>
#include <sys/stat.h>
#include <sys/types.h>
#include <utility>

// Closes a descriptor when it goes out of scope.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd)
        : m_fd(fd)
    {
    }
    ~Fd() { reset(); }
    Fd(Fd &&other) noexcept
        : m_fd(other.release())
    {
    }
    Fd &operator=(Fd &&other) noexcept
    {
        if (this != &other) {
            reset(other.release());
        }
        return *this;
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    [[nodiscard]] int get() const { return m_fd; }
    [[nodiscard]] bool valid() const { return m_fd >= 0; }
    int release() { return std::exchange(m_fd, -1); }
    void reset(int fd = -1);

private:
    int m_fd = -1;
};

// Device and inode: what a file is, whatever name it has now.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    [[nodiscard]] static FileIdentity of(const struct stat &info) { return {info.st_dev, info.st_ino}; }
    // As text, for keys of what Fenlow remembers about a folder or file.
    [[nodiscard]] QByteArray key() const
    {
        return QByteArray::number(quint64(device)) + ':' + QByteArray::number(quint64(inode));
    }
    friend bool operator==(const FileIdentity &, const FileIdentity &) = default;
};

// The system calls a move makes, each relative to a folder held open, never following a link.
// They answer as the calls do: 0 or a descriptor, or -1 with errno set. Tests derive from this
// to make a race happen at one chosen call (a file swapped just before a rename, a claim that
// vanishes during a copy) or a failure that root cannot provoke (no lease).
class FileCalls {
public:
    virtual ~FileCalls() = default;
    // openat with O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC added: nothing in a folder that
    // others write can make it block or lead it elsewhere.
    virtual int openAt(int folder, const char *name, int flags, mode_t mode = 0);
    virtual int statAt(int folder, const char *name, struct stat *info); // the entry itself, not a link's target
    virtual int renameAt(int fromFolder, const char *from, int toFolder, const char *to, unsigned flags = 0);
    virtual int unlinkAt(int folder, const char *name);
    virtual int linkAt(int fromFolder, const char *from, int toFolder, const char *to);
    virtual int setLease(int fd, int type); // F_RDLCK or F_UNLCK
    // Copies a regular file's size bytes from one descriptor to another, keeping its holes.
    virtual int copyData(int from, int to, off_t size);
    virtual int freeBytes(int folder, quint64 *bytes); // what an unprivileged writer may still use
    virtual int fileSystemType(int folder, unsigned long *type); // fstatfs's f_type
    virtual qint64 secondsNow(); // the real clock, whatever clock a pass is given

    // The calls as the kernel answers them.
    static FileCalls &system();
};

// Renames unless the new name is taken (EEXIST then). A file system without RENAME_NOREPLACE
// (NFS) gets a hard link and an unlink, which refuse a taken name just the same; one without
// links either (smbnetfs) a rename once the name is seen to be free.
int renameNoReplace(FileCalls &calls, int fromFolder, const char *from, int toFolder, const char *to);

// Calls visit with each entry's name and dirent type (DT_UNKNOWN where the file system does not
// tell) of folder, held open; "." and ".." left out. False when the folder cannot be read.
bool forEachEntry(int folder, const std::function<void(const char *name, unsigned char type)> &visit);
