/*
 * Watches one folder through a Linux inotify instance kept in m_descriptor. watch() first refuses
 * folders on a known network or FUSE file system, then opens a non-blocking instance and adds one
 * watch for arrivals and for the folder's own removal or move. takeEvents() drains everything
 * waiting into one Events value. The descriptor is -1 whenever nothing is watched, and watch()
 * always stops first, so each object holds at most one instance.
 */
#include "platform/inotifywatcher.h"

#include "platform/filecalls.h"
#include "platform/filenames.h"
#include "platform/posixmove.h"

#include <QSet>

#include <cerrno>
#include <fcntl.h>
#include <sys/inotify.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

InotifyWatcher::~InotifyWatcher()
{
    stop();
}

Result<> InotifyWatcher::watch(const QString &folder)
{
    // Stopping first means a failed watch() leaves nothing watched, rather than the previous
    // folder.
    stop();
    const QByteArray path = FileNames::encode(folder);
    // The folder is opened only to ask which file system holds it, and is closed again at once.
    const int opened = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
    if (opened < 0) {
        return Result<>::failure(u"検索フォルダ %1 を監視できません: %2"_s.arg(folder, systemErrorText(errno)));
    }
    // A non-empty name is a file system on which other machines' writes raise no event here, so
    // the watch is refused and the name goes into the reason.
    const QString remote = remoteFileSystemName(FileCalls::system(), opened);
    ::close(opened);
    if (!remote.isEmpty()) {
        return Result<>::failure(
            u"検索フォルダ %1 はネットワーク上のファイルシステム (%2) にあり、ほかの機械が置いたファイルは監視では"
            u"分かりません。毎分の処理で移します"_s.arg(folder, remote));
    }
    m_descriptor = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_descriptor < 0) {
        return Result<>::failure(u"検索フォルダ %1 を監視できません: %2"_s.arg(folder, systemErrorText(errno)));
    }
    constexpr uint32_t kArrivals = IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE;
    // IN_ONLYDIR makes the call fail when the path is not a folder.
    if (::inotify_add_watch(m_descriptor, path.constData(), kArrivals | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR)
        < 0) {
        // errno is kept before stop(), whose close() may change it.
        const int error = errno;
        stop();
        return Result<>::failure(u"検索フォルダ %1 を監視できません: %2"_s.arg(
            folder,
            error == ENOSPC ? u"監視の数がシステムの上限 (fs.inotify.max_user_watches) に達しています"_s
                            : systemErrorText(error)));
    }
    return Result<>::success();
}

void InotifyWatcher::stop()
{
    if (m_descriptor >= 0) {
        ::close(m_descriptor);
        m_descriptor = -1;
    }
}

FolderWatcher::Events InotifyWatcher::takeEvents()
{
    Events events;
    if (m_descriptor < 0) {
        return events;
    }
    QSet<QString> seen;
    // The buffer is aligned for inotify_event so records can be read in place, and it is large
    // enough for many events per read.
    alignas(struct inotify_event) char buffer[64 * 1024];
    for (;;) {
        // The descriptor is non-blocking, so the loop ends when read() returns -1 with EAGAIN (or
        // 0) instead of waiting.
        const ssize_t length = ::read(m_descriptor, buffer, sizeof buffer);
        if (length <= 0) {
            break; // EAGAIN: nothing more waits
        }
        for (ssize_t at = 0; at < length;) {
            const auto *event = reinterpret_cast<const struct inotify_event *>(buffer + at);
            // Each record is the fixed header followed by len bytes of padded name, so adding both
            // reaches the next record.
            at += ssize_t(sizeof(struct inotify_event) + event->len);
            if (event->mask & IN_Q_OVERFLOW) {
                events.overflowed = true;
            }
            // The kernel sends IN_IGNORED when it drops the watch, for example after the folder is
            // removed, so this also counts as the end.
            if (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) {
                events.ended = true;
            }
            // Events about the folder itself carry no name (len 0). Subfolders and dot-names are
            // not reported as arrivals.
            if (event->len == 0 || (event->mask & IN_ISDIR) || event->name[0] == '.') {
                continue;
            }
            const QString name = FileNames::decode(QByteArray(event->name));
            // An IN_CREATE and a later IN_CLOSE_WRITE of one file give its name once, in the order
            // of first arrival.
            if (!seen.contains(name)) {
                seen.insert(name);
                events.names.append(name);
            }
        }
    }
    return events;
}
