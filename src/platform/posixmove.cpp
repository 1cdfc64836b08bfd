#include "platform/posixmove.h"

#include "platform/claims.h"
#include "platform/filenames.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

Result<MoveOutcome> failed(const QString &reason)
{
    return Result<MoveOutcome>::failure(reason);
}

// What the operator is told when the file checked is not the one a rename took.
QString swappedReason()
{
    return u"確かめたファイルが移動の直前に別のものと入れ替えられたため、移動しません"_s;
}

QString vanishedDuringCopyReason()
{
    return u"コピーしている間にファイルが検索フォルダから取り除かれたため、移動をやめました"_s;
}

bool sameTime(const timespec &a, const timespec &b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// The same size and times: nobody wrote it in between.
bool unchanged(const struct stat &before, const struct stat &after)
{
    return FileIdentity::of(before) == FileIdentity::of(after) && before.st_size == after.st_size
        && sameTime(before.st_mtim, after.st_mtim) && sameTime(before.st_ctim, after.st_ctim);
}

// The file that was checked, as far as the file system can tell: its device and inode, or
// where a rename may give it another inode number, its size and modification time.
bool sameFile(const struct stat &now, const struct stat &checked, const FolderTraits &traits)
{
    if (traits.stableInodes) {
        return FileIdentity::of(now) == FileIdentity::of(checked);
    }
    return now.st_dev == checked.st_dev && now.st_size == checked.st_size && sameTime(now.st_mtim, checked.st_mtim)
        && S_ISREG(now.st_mode);
}

bool isSettling(const struct stat &info, const SettleRule &settle)
{
    if (settle.seconds <= 0 || !settle.listedAt.isValid()) {
        return false;
    }
    const qint64 modifiedMs = qint64(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1000000;
    const qint64 distance = std::abs(settle.listedAt.toMSecsSinceEpoch() - modifiedMs);
    return distance < qint64(settle.seconds) * 1000;
}

// A read lease: taking it fails exactly when some process has the file open for writing. Held
// while the file is moved, it also keeps a writer from opening the file until the move is done.
class ReadLease {
public:
    ReadLease(FileCalls &calls, int fd, bool trusted)
        : m_calls(calls)
        , m_fd(fd)
    {
        if (!trusted) {
            m_error = EREMOTE;
        } else if (m_calls.setLease(fd, F_RDLCK) == 0) {
            m_held = true;
        } else {
            m_error = errno;
        }
    }
    ~ReadLease()
    {
        if (m_held) {
            m_calls.setLease(m_fd, F_UNLCK);
        }
    }
    ReadLease(const ReadLease &) = delete;
    ReadLease &operator=(const ReadLease &) = delete;
    [[nodiscard]] bool held() const { return m_held; }
    [[nodiscard]] bool writerPresent() const { return m_error == EAGAIN || m_error == EBUSY; }
    [[nodiscard]] int error() const { return m_error; }

private:
    FileCalls &m_calls;
    int m_fd;
    bool m_held = false;
    int m_error = 0;
};

// File systems whose locks and leases live in each machine's kernel alone, and the network file
// systems, whose leases see this machine's writers only (statfs(2) magic numbers).
struct KnownFileSystem {
    unsigned long type;
    const char *name;
    bool locksShared;
};
constexpr KnownFileSystem kRemoteFileSystems[] = {
    {0x65735546UL, "FUSE", false}, {0x6969UL, "NFS", true},     {0xFF534D42UL, "CIFS", true},
    {0xFE534D42UL, "SMB2", true},  {0x517BUL, "SMB", true},     {0x01021997UL, "9P", false},
    {0x00C36400UL, "Ceph", true},  {0x5346414FUL, "AFS", true}, {0x73757245UL, "Coda", false},
};

} // namespace

QString remoteFileSystemName(FileCalls &calls, int folder)
{
    unsigned long type = 0;
    if (calls.fileSystemType(folder, &type) == 0) {
        for (const KnownFileSystem &known : kRemoteFileSystems) {
            if (known.type == type) {
                return QString::fromLatin1(known.name);
            }
        }
    }
    return {};
}

FolderTraits probeFolder(FileCalls &calls, int folder, const QByteArray &probeName)
{
    FolderTraits traits;
    unsigned long type = 0;
    if (calls.fileSystemType(folder, &type) == 0) {
        for (const KnownFileSystem &known : kRemoteFileSystems) {
            if (known.type == type) {
                traits.remote = true;
                traits.locksShared = known.locksShared;
                traits.fileSystem = QString::fromLatin1(known.name);
            }
        }
    }
    // Made, renamed and looked at again: the inode number must stay what it was. A folder where
    // the probe cannot be made (read-only) moves nothing anyway.
    const QByteArray renamed = probeName + "~renamed";
    Fd probe(calls.openAt(folder, probeName.constData(), O_RDWR | O_CREAT | O_EXCL, 0600));
    struct stat made { };
    if (!probe.valid() || ::fstat(probe.get(), &made) != 0) {
        return traits;
    }
    probe.reset();
    struct stat after { };
    if (calls.renameAt(folder, probeName.constData(), folder, renamed.constData()) == 0) {
        traits.stableInodes = calls.statAt(folder, renamed.constData(), &after) != 0
            || FileIdentity::of(after) == FileIdentity::of(made);
        calls.unlinkAt(folder, renamed.constData());
    } else {
        calls.unlinkAt(folder, probeName.constData());
    }
    return traits;
}

bool LookMemory::standsStill(const QByteArray &key, const struct stat &info, const QDateTime &at, int seconds,
                             bool stableInodes)
{
    const QDateTime now = at.isValid() ? at : QDateTime::currentDateTimeUtc();
    Look look{
        stableInodes ? FileIdentity::of(info) : FileIdentity{}, info.st_size, info.st_mtim, info.st_ctim, now, m_pass};
    const auto earlier = m_looks.find(key);
    if (earlier == m_looks.end() || earlier->identity != look.identity || earlier->size != look.size
        || !sameTime(earlier->modified, look.modified) || !sameTime(earlier->changed, look.changed)) {
        m_looks.insert(key, look);
        return false;
    }
    earlier->pass = m_pass;
    return earlier->seenAt.msecsTo(now) >= qint64(std::max(seconds, 0)) * 1000 && earlier->seenAt != now;
}

void LookMemory::beginPass()
{
    ++m_pass;
    m_looks.removeIf([this](const auto &entry) { return entry.value().pass + 1 < m_pass; });
}

FileMover::FileMover(FileCalls &calls, ClaimOwner &owner, LookMemory &looks)
    : m_calls(calls)
    , m_owner(owner)
    , m_looks(looks)
{
}

FileStamp FileMover::stampOf(const struct stat &info)
{
    return {quint64(info.st_dev), quint64(info.st_ino), qint64(info.st_size),
            qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec};
}

Result<MoveOutcome> FileMover::move(const HeldFolders &folders, const QByteArray &name, const SettleRule &settle,
                                    const PlacingNote &placing)
{
    const int search = folders.search.get();
    const int work = folders.work.get();
    // The file itself, opened so that neither a link nor a FIFO put in its place since the listing
    // can lead the open elsewhere or hold it.
    Fd in(m_calls.openAt(search, name.constData(), O_RDONLY));
    if (!in.valid()) {
        if (errno == ENOENT) {
            return MoveOutcome::SourceGone;
        }
        if (errno == ELOOP) {
            return failed(u"シンボリックリンクのため移動しません"_s);
        }
        return failed(systemErrorText(errno));
    }
    struct stat checked { };
    if (::fstat(in.get(), &checked) != 0) {
        return failed(systemErrorText(errno));
    }
    if (!S_ISREG(checked.st_mode)) {
        return failed(u"通常のファイルではありません"_s);
    }
    if (isSettling(checked, settle)) {
        return MoveOutcome::Waiting;
    }
    // On a network or FUSE file system a lease sees this machine's writers only: not taken.
    const ReadLease lease(m_calls, in.get(), !folders.traits.remote);
    if (lease.writerPresent()) {
        return MoveOutcome::Waiting;
    }
    if (!lease.held()) {
        // Without a lease a writer that pauses cannot be seen: the file moves only when it has
        // stood still between two looks of our own.
        if (m_leaseProblem == 0) {
            m_leaseProblem = lease.error();
        }
        if (!m_looks.standsStill(folders.searchKey + '/' + name, checked, settle.listedAt, settle.seconds,
                                 folders.traits.stableInodes)) {
            return MoveOutcome::Waiting;
        }
    }
    if (checked.st_nlink > 1 || checked.st_uid != ::geteuid()) {
        // Whoever holds another link, or owns the file (and may keep a descriptor to reopen it
        // for writing), could change it while its program reads it: the program gets a copy
        // that is Fenlow's user's alone.
        return moveByCopy(folders, name, in, checked, lease.held(), placing);
    }

    struct stat namesake { };
    const bool replacing = m_calls.statAt(work, name.constData(), &namesake) == 0;
    // A rename keeps the inode, its size and times: that is what the work folder will hold.
    if (placing) {
        if (const Result<> noted = placing(stampOf(checked)); !noted) {
            return failed(noted.reason());
        }
    }
    int renamed = m_calls.renameAt(search, name.constData(), work, name.constData());
    if (renamed != 0 && errno == EBUSY && !lease.held()) {
        // SMB refuses to rename a file that is open: closed, and checked by name below.
        in.reset();
        renamed = m_calls.renameAt(search, name.constData(), work, name.constData());
    }
    if (renamed != 0) {
        const int error = errno;
        if (error == EXDEV) {
            return moveByCopy(folders, name, in, checked, lease.held(), placing);
        }
        struct stat still { };
        if (error == ENOENT && m_calls.statAt(search, name.constData(), &still) != 0) {
            return MoveOutcome::SourceGone; // another process took it
        }
        return failed(systemErrorText(error));
    }
    // The rename went by name: make sure it took what was checked.
    struct stat moved { };
    if (m_calls.statAt(work, name.constData(), &moved) != 0 || !sameFile(moved, checked, folders.traits)) {
        QString reason = swappedReason();
        if (renameNoReplace(m_calls, work, name.constData(), search, name.constData()) != 0) {
            reason += u" (入れ替えられたものは作業フォルダに残っています)"_s;
        }
        return failed(reason);
    }
    if (moved.st_nlink > 1) {
        // Linked again between the check and the rename: back, and copied like any linked file.
        if (renameNoReplace(m_calls, work, name.constData(), search, name.constData()) != 0) {
            return failed(
                u"ほかのリンクが作られたファイルを検索フォルダに戻せません: %1"_s.arg(systemErrorText(errno)));
        }
        return moveByCopy(folders, name, in, checked, lease.held(), placing);
    }
    return replacing ? MoveOutcome::Replaced : MoveOutcome::Moved;
}

Result<MoveOutcome> FileMover::moveByCopy(const HeldFolders &folders, const QByteArray &name, Fd &file,
                                          const struct stat &checked, bool leased, const PlacingNote &placing)
{
    const int search = folders.search.get();
    const int work = folders.work.get();
    const QByteArray claim = m_owner.claimName(name);
    if (claim.size() > NAME_MAX) {
        return failed(u"ファイル名が長すぎるため、コピーで移動できません"_s);
    }
    if (const int error = m_owner.holdLockIn(search, m_calls); error != 0) {
        return failed(u"検索フォルダに処理中の印を置けません: %1"_s.arg(systemErrorText(error)));
    }
    // The claim: of several processes, only the one whose rename succeeds goes on. Its name is
    // this process's alone (the token), so a plain rename serves, also where a rename that never
    // replaces is not to be had (sshfs); a claim of this name that a failed move left, which only
    // this process could have made, is never replaced.
    struct stat leftover { };
    if (m_calls.statAt(search, claim.constData(), &leftover) == 0) {
        return failed(u"前の移動のファイルが %1 として残っているため、移動しません"_s.arg(
            FileNames::printable(FileNames::decode(claim))));
    }
    int claimedByName = m_calls.renameAt(search, name.constData(), search, claim.constData());
    // SMB refuses to rename, or remove, a file that is open: without a lease the file is closed
    // for that, and the claim opened again must be the file that was checked.
    const bool closeToRename = claimedByName != 0 && errno == EBUSY && !leased;
    if (closeToRename) {
        file.reset();
        claimedByName = m_calls.renameAt(search, name.constData(), search, claim.constData());
    }
    if (claimedByName != 0) {
        if (errno == ENOENT) {
            return MoveOutcome::SourceGone; // another process, or another machine, was first
        }
        return failed(systemErrorText(errno));
    }
    if (closeToRename) {
        file = Fd(m_calls.openAt(search, claim.constData(), O_RDONLY));
    }
    const int in = file.get();
    // Whatever fails from here on, the file goes back under its own name.
    const auto putBack = [&] {
        if (closeToRename) {
            file.reset();
        }
        return renameNoReplace(m_calls, search, claim.constData(), search, name.constData()) == 0;
    };
    const auto leftAs = [&] {
        return u" (ファイルは %1 として検索フォルダに残っています)"_s.arg(
            FileNames::printable(FileNames::decode(claim)));
    };
    const auto giveBack = [&](const QString &reason) { return failed(putBack() ? reason : reason + leftAs()); };
    const auto isOurs = [&](struct stat *now) {
        return m_calls.statAt(search, claim.constData(), now) == 0 && sameFile(*now, checked, folders.traits);
    };
    struct stat claimed { };
    struct stat reopened { };
    if (!isOurs(&claimed)
        || (closeToRename
            && (in < 0 || ::fstat(in, &reopened) != 0 || !S_ISREG(reopened.st_mode)
                || !sameFile(reopened, checked, folders.traits)))) {
        return giveBack(swappedReason());
    }
    // What is read is the descriptor: its own look before and after the copy tells whether it
    // was written meanwhile, whatever inode number its name shows.
    struct stat source { };
    if (::fstat(in, &source) != 0) {
        return giveBack(systemErrorText(errno));
    }

    // A copy that cannot fit is refused before anything is written.
    quint64 free = 0;
    const quint64 needed = quint64(claimed.st_blocks) * 512;
    if (m_calls.freeBytes(work, &free) == 0 && needed > free) {
        return giveBack(u"作業フォルダの空き容量が足りません (必要 %1 バイト、空き %2 バイト)"_s.arg(needed).arg(free));
    }
    if (const int error = m_owner.holdLockIn(work, m_calls); error != 0) {
        return giveBack(u"作業フォルダに処理中の印を置けません: %1"_s.arg(systemErrorText(error)));
    }
    const QByteArray temporary = m_owner.temporaryName();
    Fd out(m_calls.openAt(work, temporary.constData(), O_WRONLY | O_CREAT | O_EXCL, 0600));
    if (!out.valid()) {
        return giveBack(systemErrorText(errno));
    }
    // The copy is Fenlow's user's, with the file's permission bits but never a privilege one.
    const timespec times[2] = {claimed.st_atim, claimed.st_mtim};
    const bool written = m_calls.copyData(in, out.get(), claimed.st_size) == 0
        && ::fchmod(out.get(), claimed.st_mode & 0777) == 0 && ::futimens(out.get(), times) == 0
        && ::fsync(out.get()) == 0;
    const int writeError = errno;
    struct stat copied { };
    const bool closed = ::fstat(out.get(), &copied) == 0 && ::close(out.release()) == 0;
    if (!written || !closed) {
        const int error = written ? errno : writeError;
        m_calls.unlinkAt(work, temporary.constData());
        return giveBack(systemErrorText(error));
    }
    struct stat after { };
    if (!leased && (::fstat(in, &after) != 0 || !unchanged(source, after))) {
        // Written while it was copied: the copy is not what the producer will have written.
        m_calls.unlinkAt(work, temporary.constData());
        if (!putBack()) {
            return failed(u"コピーしている間にファイルが書き換えられました"_s + leftAs());
        }
        return MoveOutcome::Waiting;
    }
    struct stat still { };
    if (!isOurs(&still)) {
        m_calls.unlinkAt(work, temporary.constData());
        return failed(vanishedDuringCopyReason());
    }
    if (placing) {
        if (const Result<> noted = placing(stampOf(copied)); !noted) {
            m_calls.unlinkAt(work, temporary.constData());
            return giveBack(noted.reason());
        }
    }
    struct stat namesake { };
    const bool replacing = m_calls.statAt(work, name.constData(), &namesake) == 0;
    if (m_calls.renameAt(work, temporary.constData(), work, name.constData()) != 0) {
        const int error = errno;
        m_calls.unlinkAt(work, temporary.constData());
        return giveBack(systemErrorText(error));
    }
    if (closeToRename) {
        file.reset(); // nor removes an open one
    }
    if (m_calls.unlinkAt(search, claim.constData()) != 0) {
        // The file cannot leave the search folder: take the copy back so it is in one folder only.
        const int error = errno;
        struct stat placed { };
        if (m_calls.statAt(work, name.constData(), &placed) == 0
            && FileIdentity::of(placed) == FileIdentity::of(copied)) {
            m_calls.unlinkAt(work, name.constData());
        }
        if (error == ENOENT) {
            return failed(vanishedDuringCopyReason());
        }
        return giveBack(systemErrorText(error));
    }
    return replacing ? MoveOutcome::Replaced : MoveOutcome::Moved;
}
