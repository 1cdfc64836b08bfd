#pragma once

#include "platform/filesystem.h"

#include <QHash>
#include <QSet>

#include <memory>

class ClaimOwner;
class FileCalls;
class LookMemory;
class Recovery;

// The search and work folders on a POSIX system: folders held as descriptors for a pass, moves
// by FileMover, claims owned through ClaimOwner, what ended processes left put back by Recovery.
// One pass at a time per instance.
struct FolderTraits;

class PosixFileSystem final : public FileSystem {
public:
    explicit PosixFileSystem(FileCalls &calls);
    PosixFileSystem(); // the kernel's calls
    ~PosixFileSystem() override;
    PosixFileSystem(const PosixFileSystem &) = delete;
    PosixFileSystem &operator=(const PosixFileSystem &) = delete;

    QStringList listPlainFiles(const QString &folder, const WildcardPattern &pattern) override;
    Result<> checkFolder(const QString &folder, bool forListing) override;
    Result<> checkWritable(const QString &folder) override;
    bool isSameFolder(const QString &a, const QString &b) override;
    Result<std::shared_ptr<PassFolders>> openFolders(const QString &searchFolder, const QString &workFolder) override;
    std::optional<FileStamp> stampOf(const QString &folder, const QString &name) override;
    Result<QString> setAside(const QString &folder, const QString &name, const QString &into,
                             const QString &as = {}) override;

    // The hidden name this instance gives a claimed file of this name.
    [[nodiscard]] QByteArray claimName(const QByteArray &name) const;

private:
    friend class PosixPassFolders;
    // Whether this caution has not been told by this process yet; from now on it has.
    bool firstTelling(const QByteArray &key);

    FileCalls &m_calls;
    std::unique_ptr<ClaimOwner> m_owner;
    std::unique_ptr<LookMemory> m_looks;
    std::unique_ptr<Recovery> m_recovery;
    QSet<QByteArray> m_told;
    QHash<QByteArray, std::shared_ptr<const FolderTraits>> m_traits; // by the search folder's key
};
