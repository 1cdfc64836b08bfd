#pragma once

#include "platform/filecalls.h"
#include "platform/filesystem.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>

class ClaimOwner;

// What the search folder's file system gives, found out once per folder.
struct FolderTraits {
    // A network or FUSE file system: a lease there sees this machine's writers only, so files
    // move after two still looks, as where no lease can be had.
    bool remote = false;
    // Locks are seen by every machine that mounts it (not so on FUSE, such as sshfs).
    bool locksShared = true;
    // A rename keeps a file's inode number (sshfs without use_ino may not): where it does not, a
    // file is known again by its size and times.
    bool stableInodes = true;
    QString fileSystem; // its kind, for the operator, where it is not a local one
};

// The name of the network (or FUSE) file system folder is on; empty for a local one.
[[nodiscard]] QString remoteFileSystemName(FileCalls &calls, int folder);
// Finds out the traits of folder by its file-system type and by a probe: a file of Fenlow's own,
// probeName, made, renamed and removed.
[[nodiscard]] FolderTraits probeFolder(FileCalls &calls, int folder, const QByteArray &probeName);

// The two folders of one pass, opened once: every move is made relative to them, so a folder
// renamed or replaced by a link during the pass changes nothing.
struct HeldFolders {
    Fd search;
    Fd work;
    QByteArray searchKey; // the search folder's device and inode, as text
    FolderTraits traits; // of the search folder
};

// What Fenlow's own earlier looks saw of files it could not lease: a file moves only when two
// looks at least the settle time apart saw the same size and times.
class LookMemory {
public:
    struct Look {
        FileIdentity identity;
        off_t size = 0;
        timespec modified{};
        timespec changed{};
        QDateTime seenAt;
        quint64 pass = 0;
    };
    // Whether the file has stood still since a look at least seconds before at; notes this look.
    // Without stable inode numbers the looks compare size and times only.
    [[nodiscard]] bool standsStill(const QByteArray &key, const struct stat &info, const QDateTime &at, int seconds,
                                   bool stableInodes = true);
    // Forgets files not looked at during the last pass (moved, or gone).
    void beginPass();

private:
    QHash<QByteArray, Look> m_looks;
    quint64 m_pass = 0;
};

// Moves one file of the search folder into the work folder. What moves is the inode that was
// opened and checked: a regular file, never a link, FIFO, device or folder swapped in at any
// moment; identity (device and inode) is checked after each rename and anything else is put
// back. Within one file system the move is one rename, which is also the claim between
// processes. A file with other links, or a move to another file system, is claimed (renamed
// to a hidden name of this owner in the search folder), copied with its holes into a hidden
// temporary in the work folder without set-user-ID, set-group-ID or sticky bits, flushed,
// renamed into place, and the claim removed; any failure puts the file back under its name.
class FileMover {
public:
    FileMover(FileCalls &calls, ClaimOwner &owner, LookMemory &looks);

    // placing is told what the file will be in the work folder before it is put there.
    Result<MoveOutcome> move(const HeldFolders &folders, const QByteArray &name, const SettleRule &settle,
                             const PlacingNote &placing = {});

    [[nodiscard]] static FileStamp stampOf(const struct stat &info);

    // The errno of the first lease refused other than for a writer (not the owner, a network file
    // system), or 0.
    [[nodiscard]] int leaseProblem() const { return m_leaseProblem; }

private:
    Result<MoveOutcome> moveByCopy(const HeldFolders &folders, const QByteArray &name, Fd &in,
                                   const struct stat &checked, bool leased, const PlacingNote &placing);

    FileCalls &m_calls;
    ClaimOwner &m_owner;
    LookMemory &m_looks;
    int m_leaseProblem = 0;
};
