#pragma once

#include "platform/filesystem.h"

#include <QByteArray>
#include <QSet>
#include <QStringList>

class ClaimOwner;
class FileCalls;
struct HeldFolders;

// Puts back what an owner that has ended left half done in the two folders: a claimed file gets
// its name back, a half-written copy is removed, and an owner file nobody holds goes. Whether an
// owner has ended is told by its lock, never by a process id, which another process may have
// taken since. Other hosts' hidden files are left to them.
class Recovery {
public:
    Recovery(FileCalls &calls, const ClaimOwner &self);

    // The problems met, each a sentence for the operator: a name taken meanwhile, and, once for
    // each, a claim that has stood longer than the settle time and a pass while its owner looks
    // alive.
    [[nodiscard]] QStringList recover(const HeldFolders &folders, const SettleRule &now);

private:
    void recoverSearchFolder(int folder, const SettleRule &now, QStringList &problems);
    void recoverWorkFolder(int folder);
    void removeOwnerFilesNobodyHolds(int folder);

    FileCalls &m_calls;
    const ClaimOwner &m_self;
    QSet<QByteArray> m_told; // claims reported as standing too long
};
