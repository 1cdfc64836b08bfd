#include "platform/claims.h"

#include <QRandomGenerator>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr char kClaim[] = ".fenlow-claim~";
constexpr char kTemporary[] = ".fenlow-move~";
constexpr char kOwner[] = ".fenlow-owner~";

} // namespace

// The owner file stays locked, and so in place, while this instance lives; it is removed when
// the instance ends, and by others' recovery when the process ended without removing it.
struct ClaimOwner::HeldLock {
    Fd folder;
    Fd lock;
    QByteArray name;
    FileCalls *calls = nullptr;
    ~HeldLock()
    {
        if (folder.valid() && lock.valid() && calls->unlinkAt(folder.get(), name.constData()) != 0 && errno == EBUSY) {
            lock.reset(); // SMB removes no file that is open
            calls->unlinkAt(folder.get(), name.constData());
        }
    }
};

ClaimOwner::ClaimOwner()
{
    char host[HOST_NAME_MAX + 1] = {};
    if (::gethostname(host, sizeof host - 1) != 0 || host[0] == '\0') {
        std::snprintf(host, sizeof host, "localhost");
    }
    m_host = QByteArray(host).replace('~', '-').replace('/', '-');
    quint64 random[2];
    QRandomGenerator::system()->fillRange(random);
    m_token = (QByteArray::number(random[0], 16).rightJustified(16, '0')
               + QByteArray::number(random[1], 16).rightJustified(16, '0'));
}

ClaimOwner::~ClaimOwner() = default;

QByteArray ClaimOwner::claimName(const QByteArray &name) const
{
    return kClaim + m_host + '~' + m_token + '~' + name;
}

QByteArray ClaimOwner::temporaryName() const
{
    return kTemporary + m_host + '~' + m_token + '~' + QByteArray::number(++m_temporaries);
}

QByteArray ClaimOwner::ownerName() const
{
    return kOwner + m_host + '~' + m_token;
}

int ClaimOwner::holdLockIn(int folder, FileCalls &calls)
{
    struct stat folderInfo { };
    if (::fstat(folder, &folderInfo) != 0) {
        return errno;
    }
    const QByteArray key = FileIdentity::of(folderInfo).key();
    if (const auto held = m_locks.value(key); held) {
        // Still ours under its name? Another process's recovery removes only unlocked ones, but
        // someone who can write the folder may have removed it.
        struct stat named { };
        struct stat locked { };
        if (calls.statAt(folder, held->name.constData(), &named) == 0 && ::fstat(held->lock.get(), &locked) == 0
            && FileIdentity::of(named) == FileIdentity::of(locked)) {
            return 0;
        }
        m_locks.remove(key);
    }
    auto held = std::make_shared<HeldLock>();
    held->calls = &calls;
    held->name = ownerName();
    held->folder = Fd(::dup(folder));
    held->lock = Fd(calls.openAt(folder, held->name.constData(), O_RDWR | O_CREAT, 0644));
    struct stat info { };
    if (!held->lock.valid() || !held->folder.valid() || ::fstat(held->lock.get(), &info) != 0) {
        const int error = errno;
        held->lock.reset();
        return error;
    }
    if (!S_ISREG(info.st_mode)) {
        held->lock.reset();
        return EINVAL;
    }
    // Whoever checks the lock, whatever user it runs as, must be able to open the file.
    ::fchmod(held->lock.get(), 0644);
    struct flock whole { };
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    if (::fcntl(held->lock.get(), F_OFD_SETLK, &whole) != 0) {
        const int error = errno;
        held->lock.reset(); // someone else's: leave the name alone
        return error;
    }
    m_locks.insert(key, held);
    return 0;
}

bool HiddenName::parse(const QByteArray &name, HiddenName *parsed)
{
    qsizetype at = 0;
    if (name.startsWith(kClaim)) {
        parsed->kind = Kind::Claim;
        at = qsizetype(sizeof kClaim - 1);
    } else if (name.startsWith(kTemporary)) {
        parsed->kind = Kind::Temporary;
        at = qsizetype(sizeof kTemporary - 1);
    } else {
        return false;
    }
    const qsizetype hostEnd = name.indexOf('~', at);
    if (hostEnd < 0) {
        return false;
    }
    const qsizetype tokenEnd = name.indexOf('~', hostEnd + 1);
    if (tokenEnd < 0 || tokenEnd == hostEnd + 1) {
        return false;
    }
    parsed->host = name.mid(at, hostEnd - at);
    parsed->token = name.mid(hostEnd + 1, tokenEnd - hostEnd - 1);
    parsed->rest = name.mid(tokenEnd + 1);
    return !parsed->rest.isEmpty();
}

bool HiddenName::isOwnerLock(const QByteArray &name)
{
    return name.startsWith(kOwner);
}

QByteArray HiddenName::ownerName() const
{
    return kOwner + host + '~' + token;
}

bool ownerIsAlive(int folder, const QByteArray &ownerName, FileCalls &calls)
{
    const Fd lock(calls.openAt(folder, ownerName.constData(), O_RDONLY));
    if (!lock.valid()) {
        return errno != ENOENT; // one that cannot be opened may still be held
    }
    struct stat info { };
    if (::fstat(lock.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return false;
    }
    struct flock probe { };
    probe.l_type = F_RDLCK;
    probe.l_whence = SEEK_SET;
    if (::fcntl(lock.get(), F_OFD_GETLK, &probe) != 0) {
        return true; // cannot tell: never take what may be another's
    }
    return probe.l_type != F_UNLCK;
}
