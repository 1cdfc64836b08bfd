/*
 * Implements FileSystem on POSIX with folders held as descriptors. openFolders() opens and checks
 * the search and work folders, probes each search folder's traits once, and returns a
 * PosixPassFolders whose FileMover moves files relative to those descriptors. The pass object
 * starts a LookMemory pass when made and releases the ClaimOwner's locks when destroyed, so a pass
 * lasts as long as that object. m_told and m_traits outlive passes: each caution is told once per
 * process, and each search folder is probed once per instance. The other calls open their paths
 * afresh each time.
 */
#include "platform/posixfilesystem.h"

#include "platform/claims.h"
#include "platform/filecalls.h"
#include "platform/filenames.h"
#include "platform/posixmove.h"
#include "platform/recovery.h"
#include "platform/wildcard.h"

#include <cerrno>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// A writer opening a leased file makes the kernel signal the lease holder, by default with
// SIGIO, whose default action ends the process. The lease is given up when the move ends, so
// the signal itself is not needed.
void ignoreLeaseBreakSignal()
{
    // call_once installs the disposition once per process, however many instances exist. Only a
    // default SIGIO is replaced; a handler that was set elsewhere is left alone.
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction current { };
        if (::sigaction(SIGIO, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) {
            struct sigaction ignore { };
            ignore.sa_handler = SIG_IGN;
            ::sigaction(SIGIO, &ignore, nullptr);
        }
    });
}

int openFolder(const QString &path)
{
    // O_DIRECTORY makes the open fail on anything but a folder; on failure it returns -1 with
    // errno set for the caller's message.
    return ::open(FileNames::encode(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

QStringList plainFilesIn(int folder, const WildcardPattern &wildcard)
{
    QStringList names;
    forEachEntry(folder, [&](const char *name, unsigned char type) {
        if (name[0] == '.') {
            return; // hidden, our claims among them
        }
        bool regular = type == DT_REG;
        // Some file systems give no type in directory entries. fstatat without following links
        // then decides, so a link to a file is never listed.
        if (type == DT_UNKNOWN) {
            struct stat info { };
            regular = ::fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode);
        }
        if (regular && wildcard.matchesUtf8(QByteArrayView(name))) {
            names.append(FileNames::decode(name));
        }
    });
    return names;
}

// Whether someone other than this process's user can rename or remove entries of the folder.
bool othersCanWrite(const struct stat &folder)
{
    // The owner of a folder can change its entries whatever the mode bits, so another user's
    // folder counts too.
    return (folder.st_mode & (S_IWGRP | S_IWOTH)) != 0 || folder.st_uid != ::geteuid();
}

// Whether the work folder lies, at any depth, inside the search folder.
bool liesInside(int work, const struct stat &search)
{
    // Climbs through ".." from a duplicate of the work descriptor and compares each parent with
    // the search folder. It stops at the root, where ".." is the folder itself, or after 256
    // levels. A failure to open or stat counts as not inside.
    Fd current(::dup(work));
    for (int depth = 0; depth < 256 && current.valid(); ++depth) {
        Fd parent(::openat(current.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        struct stat here { };
        struct stat up { };
        if (!parent.valid() || ::fstat(current.get(), &here) != 0 || ::fstat(parent.get(), &up) != 0) {
            return false;
        }
        if (FileIdentity::of(up) == FileIdentity::of(search)) {
            return true;
        }
        if (FileIdentity::of(up) == FileIdentity::of(here)) {
            return false; // the root
        }
        current = std::move(parent);
    }
    return false;
}

// Maps the error the mover's lease gave. EREMOTE is the value set when a lease was not tried on a
// network or FUSE file system.
QString leaseReason(int error)
{
    if (error == EACCES || error == EPERM) {
        return u"Fenlow の利用者がファイルの所有者ではありません"_s;
    }
    if (error == EREMOTE) {
        return u"ネットワークや FUSE のファイルシステムのリースは、このマシンで書き込むものしか見ません"_s;
    }
    if (error == EINVAL || error == ENOLCK || error == ENOTSUP) {
        return u"このファイルシステムはリースに対応していません"_s;
    }
    return systemErrorText(error);
}

} // namespace

// The folders of one pass; the owner locks its copies took are given up when it ends.
class PosixPassFolders final : public PassFolders {
public:
    PosixPassFolders(PosixFileSystem &system, HeldFolders folders, QString searchFolder, QStringList cautions)
        : m_system(system)
        , m_folders(std::move(folders))
        , m_searchFolder(std::move(searchFolder))
        , m_mover(system.m_calls, *system.m_owner, *system.m_looks)
        , m_cautions(std::move(cautions))
    {
        // Each pass advances LookMemory's count. Looks not refreshed in the previous pass are
        // dropped, so standsStill compares only against recent looks.
        m_system.m_looks->beginPass();
    }
    // The lock marks that ClaimOwner held in the folders during this pass are given up when the
    // last shared owner of this object lets it go.
    ~PosixPassFolders() override { m_system.m_owner->releaseLocks(); }
    PosixPassFolders(const PosixPassFolders &) = delete;
    PosixPassFolders &operator=(const PosixPassFolders &) = delete;

    QStringList listPlainFiles(const WildcardPattern &pattern) override
    {
        return plainFilesIn(m_folders.search.get(), pattern);
    }
    Result<MoveOutcome> moveFile(const QString &name, const SettleRule &settle, const PlacingNote &placing) override
    {
        const QByteArray bytes = FileNames::encode(name);
        // Only a single entry name is accepted, so the rename stays within the two held folders.
        if (bytes.isEmpty() || bytes.contains('/') || bytes == "." || bytes == "..") {
            return Result<MoveOutcome>::failure(u"ファイル名として使えない名前です"_s);
        }
        return m_mover.move(m_folders, bytes, settle, placing);
    }
    QStringList recoverAbandoned(const SettleRule &now) override
    {
        return m_system.m_recovery->recover(m_folders, now);
    }
    QStringList cautions() override
    {
        // The cautions from openFolders are handed out once; later calls return only a lease
        // caution that has not yet been told.
        QStringList told = std::exchange(m_cautions, {});
        if (const int error = m_mover.leaseProblem();
            error != 0 && m_system.firstTelling("lease " + m_folders.searchKey)) {
            told.append(
                u"検索フォルダ %1 では、書き込み中かどうかを確かめるリースを得られません (%2)。"
                u"ファイルは、設定の秒数以上離れた 2 回の確認で大きさと時刻が変わらなかったときに移動します"_s.arg(
                    m_searchFolder, leaseReason(error)));
        }
        return told;
    }

private:
    PosixFileSystem &m_system;
    HeldFolders m_folders;
    QString m_searchFolder;
    FileMover m_mover;
    QStringList m_cautions;
};

// Recovery is given the same ClaimOwner that the movers use. m_owner is declared before
// m_recovery, so it already exists when Recovery is built.
PosixFileSystem::PosixFileSystem(FileCalls &calls)
    : m_calls(calls)
    , m_owner(std::make_unique<ClaimOwner>())
    , m_looks(std::make_unique<LookMemory>())
    , m_recovery(std::make_unique<Recovery>(calls, *m_owner))
{
    // The default constructor delegates here, so every instance passes through this.
    ignoreLeaseBreakSignal();
}

PosixFileSystem::PosixFileSystem()
    : PosixFileSystem(FileCalls::system())
{
}

PosixFileSystem::~PosixFileSystem() = default;

QByteArray PosixFileSystem::claimName(const QByteArray &name) const
{
    return m_owner->claimName(name);
}

bool PosixFileSystem::firstTelling(const QByteArray &key)
{
    if (m_told.contains(key)) {
        return false;
    }
    m_told.insert(key);
    return true;
}

QStringList PosixFileSystem::listPlainFiles(const QString &folder, const WildcardPattern &pattern)
{
    const Fd held(openFolder(folder));
    // A folder that cannot be opened lists as empty instead of failing.
    return held.valid() ? plainFilesIn(held.get(), pattern) : QStringList();
}

std::optional<FileStamp> PosixFileSystem::stampOf(const QString &folder, const QString &name)
{
    const Fd held(openFolder(folder));
    struct stat info { };
    // A link, a missing entry, or an entry that is not a regular file gives no stamp.
    if (!held.valid() || ::fstatat(held.get(), FileNames::encode(name).constData(), &info, AT_SYMLINK_NOFOLLOW) != 0
        || !S_ISREG(info.st_mode)) {
        return std::nullopt;
    }
    return FileMover::stampOf(info);
}

namespace {

// "a.txt", "a (2).txt", "a (3).txt": the n-th name a file may take beside namesakes.
QString numberedName(const QString &name, int n)
{
    // Traced: ("a.txt", 3) finds the dot at 1 and gives "a (3).txt". In ".profile" the dot is at
    // 0, so stemEnd is the full size and n = 2 gives ".profile (2)"; "README" gives "README (2)".
    if (n == 1) {
        return name;
    }
    const qsizetype dot = name.lastIndexOf(u'.');
    const qsizetype stemEnd = dot > 0 ? dot : name.size(); // ".profile" and "README" have no extension
    return name.left(stemEnd) + u" (%1)"_s.arg(n) + name.mid(stemEnd);
}

} // namespace

Result<QString> PosixFileSystem::setAside(const QString &folder, const QString &name, const QString &into,
                                          const QString &as)
{
    const Fd from(openFolder(folder));
    if (!from.valid()) {
        return Result<QString>::failure(u"%1: %2"_s.arg(folder, systemErrorText(errno)));
    }
    const Fd to(openFolder(into));
    if (!to.valid()) {
        return Result<QString>::failure(u"%1: %2"_s.arg(into, systemErrorText(errno)));
    }
    const QByteArray source = FileNames::encode(name);
    // O_NOFOLLOW refuses a link and O_NONBLOCK keeps a FIFO from blocking the open; fstat then
    // checks what was actually opened.
    const Fd file(m_calls.openAt(from.get(), source.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat checked { };
    if (!file.valid() || ::fstat(file.get(), &checked) != 0) {
        return Result<QString>::failure(systemErrorText(errno));
    }
    if (!S_ISREG(checked.st_mode)) {
        return Result<QString>::failure(u"通常のファイルではありません"_s);
    }
    constexpr int kMostNamesakes = 1000;
    // Tries up to 1000 names, the first being as (or name). renameNoReplace fails with EEXIST on a
    // taken name, so no file is ever overwritten, and any other error ends the attempts.
    for (int n = 1; n <= kMostNamesakes; ++n) {
        const QString candidate = numberedName(as.isEmpty() ? name : as, n);
        const QByteArray target = FileNames::encode(candidate);
        if (renameNoReplace(m_calls, from.get(), source.constData(), to.get(), target.constData()) != 0) {
            if (errno == EEXIST) {
                continue;
            }
            return Result<QString>::failure(errno == EXDEV ? u"別のファイルシステムにあります"_s
                                                           : systemErrorText(errno));
        }
        // Another file swapped in after the check went instead: it goes back, and the move fails.
        struct stat moved { };
        if (m_calls.statAt(to.get(), target.constData(), &moved) != 0
            || FileIdentity::of(moved) != FileIdentity::of(checked)) {
            (void)renameNoReplace(m_calls, to.get(), target.constData(), from.get(), source.constData());
            return Result<QString>::failure(u"確かめたファイルが入れ替えられました"_s);
        }
        // The name the file actually took, for example "a (2).txt".
        return candidate;
    }
    return Result<QString>::failure(u"同じ名前のファイルが多すぎます"_s);
}

Result<std::shared_ptr<PassFolders>> PosixFileSystem::openFolders(const QString &searchFolder,
                                                                  const QString &workFolder)
{
    using Opened = Result<std::shared_ptr<PassFolders>>;
    // Descriptors are held in Fd, so each early return closes whatever was already opened.
    HeldFolders folders{Fd(openFolder(searchFolder)), {}, {}, {}};
    if (!folders.search.valid()) {
        return Opened::failure(u"検索フォルダ %1 を読めません: %2"_s.arg(searchFolder, systemErrorText(errno)));
    }
    folders.work = Fd(openFolder(workFolder));
    if (!folders.work.valid()) {
        return Opened::failure(u"作業フォルダ %1 を使えません: %2"_s.arg(workFolder, systemErrorText(errno)));
    }
    struct stat search { };
    struct stat work { };
    if (::fstat(folders.search.get(), &search) != 0 || ::fstat(folders.work.get(), &work) != 0) {
        return Opened::failure(systemErrorText(errno));
    }
    // Different paths to one folder (same device and inode) are refused too.
    if (FileIdentity::of(search) == FileIdentity::of(work)) {
        return Opened::failure(u"検索フォルダと作業フォルダが同じフォルダです。"_s);
    }
    // This key identifies the search folder for traits, cautions, and the mover's look memory.
    folders.searchKey = FileIdentity::of(search).key();
    QStringList cautions;
    if (!m_traits.contains(folders.searchKey)) {
        const auto traits = std::make_shared<const FolderTraits>(
            probeFolder(m_calls, folders.search.get(), ".fenlow-probe~" + m_owner->host() + '~' + m_owner->token()));
        m_traits.insert(folders.searchKey, traits);
        // The cautions about traits come only with the first probe of a folder.
        if (!traits->locksShared) {
            cautions.append(
                u"検索フォルダ %1 は %2 のファイルシステムにあり、ロックがほかのマシンと共有されません。"
                u"ほかのマシンの Fenlow の印は、そのマシンだけが片付けます"_s.arg(searchFolder, traits->fileSystem));
        }
        if (!traits->stableInodes) {
            cautions.append(u"検索フォルダ %1 では名前を変えるとファイルの i ノード番号が変わるため、"
                            u"ファイルを大きさと更新時刻で確かめます"_s.arg(searchFolder));
        }
    }
    folders.traits = *m_traits.value(folders.searchKey);
    // Cautioned only when others can change the search folder's entries and the work folder is
    // inside it, once per search and work folder pair.
    if (othersCanWrite(search) && liesInside(folders.work.get(), search)
        && firstTelling("inside " + folders.searchKey + ' ' + FileIdentity::of(work).key())) {
        cautions.append(u"作業フォルダ %1 は、ほかの利用者も書き込める検索フォルダ %2 の中にあります。"
                        u"パスの合間に作業フォルダをほかの場所へのリンクに差し替えられるおそれがあるため、"
                        u"検索フォルダの外に置いてください"_s.arg(workFolder, searchFolder));
    }
    return Opened(std::make_shared<PosixPassFolders>(*this, std::move(folders), searchFolder, cautions));
}

Result<> PosixFileSystem::checkFolder(const QString &folder, bool forListing)
{
    const QByteArray path = FileNames::encode(folder);
    struct stat info { };
    // stat follows links, so a link to a folder passes as a folder.
    if (::stat(path.constData(), &info) != 0) {
        return Result<>::failure(errno == ENOENT ? u"フォルダがありません"_s : systemErrorText(errno));
    }
    if (!S_ISDIR(info.st_mode)) {
        return Result<>::failure(u"フォルダではありません"_s);
    }
    // Proves the entries can be read, which S_ISDIR alone does not.
    if (forListing) {
        DIR *dir = ::opendir(path.constData());
        if (!dir) {
            return Result<>::failure(systemErrorText(errno));
        }
        ::closedir(dir);
    }
    return Result<>::success();
}

Result<> PosixFileSystem::checkWritable(const QString &folder)
{
    // access() also tells a read-only file system, which the mode bits do not.
    if (::access(FileNames::encode(folder).constData(), W_OK | X_OK) != 0) {
        return Result<>::failure(systemErrorText(errno));
    }
    return Result<>::success();
}

bool PosixFileSystem::isSameFolder(const QString &a, const QString &b)
{
    struct stat first { };
    struct stat second { };
    // Same device and inode means the same folder by any path; if either path cannot be stat'ed,
    // or the first is not a folder, the answer is false.
    return ::stat(FileNames::encode(a).constData(), &first) == 0
        && ::stat(FileNames::encode(b).constData(), &second) == 0 && S_ISDIR(first.st_mode)
        && first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}
