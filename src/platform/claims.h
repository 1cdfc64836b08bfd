#pragma once

#include "platform/filecalls.h"

#include <QByteArray>
#include <QHash>

#include <memory>

// Who owns a hidden file in a folder: a claimed file ".fenlow-claim~HOST~TOKEN~NAME" in the
// search folder, a copy being written ".fenlow-move~HOST~TOKEN~XXXXXX" in the work folder.
// TOKEN is drawn at random for each instance, so that processes with one host name and one
// process id (containers, cloned machines) never take each other's names. An owner shows that
// it lives by holding a lock on ".fenlow-owner~HOST~TOKEN" in the same folder; the kernel
// drops the lock when the owner ends, however it ends, and no process id is ever looked up.
// The lock is taken only for a pass that claims or copies, and given up when it ends.
class ClaimOwner {
public:
    ClaimOwner(); // a new token, this host's name
    ~ClaimOwner();
    ClaimOwner(const ClaimOwner &) = delete;
    ClaimOwner &operator=(const ClaimOwner &) = delete;

    [[nodiscard]] QByteArray host() const { return m_host; }
    [[nodiscard]] QByteArray token() const { return m_token; }
    [[nodiscard]] QByteArray claimName(const QByteArray &name) const;
    [[nodiscard]] QByteArray temporaryName() const; // a new one each time
    [[nodiscard]] QByteArray ownerName() const;

    // Makes sure this instance holds its owner lock in folder (held open by the caller); 0 or errno.
    int holdLockIn(int folder, FileCalls &calls);
    // Gives up every owner lock and removes its file: at the end of a pass, when no move of this
    // instance is under way. A claim left behind then belongs to no one, and recovery takes it.
    void releaseLocks() { m_locks.clear(); }

private:
    struct HeldLock;
    QByteArray m_host;
    QByteArray m_token;
    mutable quint64 m_temporaries = 0;
    QHash<QByteArray, std::shared_ptr<HeldLock>> m_locks; // by the folder's device and inode
};

// A hidden name of ours, taken apart.
struct HiddenName {
    enum class Kind { Claim, Temporary };
    Kind kind = Kind::Claim;
    QByteArray host;
    QByteArray token;
    QByteArray rest; // the claimed file's own name; the temporary's random part

    // Whether name is one of ours; the kind's prefix decides.
    [[nodiscard]] static bool parse(const QByteArray &name, HiddenName *parsed);
    [[nodiscard]] static bool isOwnerLock(const QByteArray &name);
    [[nodiscard]] QByteArray ownerName() const;
};

// Whether the owner whose lock file is ownerName in folder still runs: its lock is held.
// An owner file that is missing, not a regular file, or not locked belongs to no one.
[[nodiscard]] bool ownerIsAlive(int folder, const QByteArray &ownerName, FileCalls &calls);
