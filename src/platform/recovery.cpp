#include "platform/recovery.h"

#include "platform/claims.h"
#include "platform/filecalls.h"
#include "platform/filenames.h"
#include "platform/posixmove.h"

#include <QList>

#include <cerrno>
#include <fcntl.h>

using namespace Qt::StringLiterals;

namespace {

// What stands longer than the settle time and one pass is no move under way.
constexpr int kPassSeconds = 60;
// An owner file is locked as soon as it is made: one unlocked this long after is no owner being
// made. Short, so that a restarted Fenlow clears what its killed predecessor left at once.
constexpr int kOwnerMakingSeconds = 5;

QString shown(const QByteArray &name)
{
    return FileNames::printable(FileNames::decode(name));
}

// Seconds since the entry's inode last changed (a rename changes it), by the real clock: what
// another machine sees must not depend on a clock one process is given.
qint64 ageOf(const struct stat &info, FileCalls &calls)
{
    return calls.secondsNow() - qint64(info.st_ctim.tv_sec);
}

QList<QByteArray> namesIn(int folder)
{
    QList<QByteArray> names;
    forEachEntry(folder, [&](const char *name, unsigned char) {
        if (name[0] == '.') {
            names.append(QByteArray(name));
        }
    });
    return names;
}

} // namespace

Recovery::Recovery(FileCalls &calls, const ClaimOwner &self)
    : m_calls(calls)
    , m_self(self)
{
}

QStringList Recovery::recover(const HeldFolders &folders, const SettleRule &now)
{
    QStringList problems;
    recoverSearchFolder(folders.search.get(), now, problems);
    recoverWorkFolder(folders.work.get());
    removeOwnerFilesNobodyHolds(folders.search.get());
    removeOwnerFilesNobodyHolds(folders.work.get());
    return problems;
}

void Recovery::recoverSearchFolder(int folder, const SettleRule &now, QStringList &problems)
{
    for (const QByteArray &name : namesIn(folder)) {
        HiddenName hidden;
        if (!HiddenName::parse(name, &hidden) || hidden.kind != HiddenName::Kind::Claim) {
            continue;
        }
        // This instance's own claim is left over too: recovery runs when none of its moves is
        // under way.
        const bool ours = hidden.token == m_self.token() && hidden.host == m_self.host();
        const bool thisHost = hidden.host == m_self.host();
        if (!ours && (!thisHost || ownerIsAlive(folder, hidden.ownerName(), m_calls))) {
            struct stat info { };
            if (!m_told.contains(name) && m_calls.statAt(folder, name.constData(), &info) == 0
                && ageOf(info, m_calls) > qint64(now.seconds) + kPassSeconds) {
                m_told.insert(name);
                problems.append(
                    u"検索フォルダの %1 は、ほかの Fenlow (%2) が移動中の印を付けたまま長く残っています"_s.arg(
                        shown(name), QString::fromUtf8(hidden.host)));
            }
            continue;
        }
        if (renameNoReplace(m_calls, folder, name.constData(), folder, hidden.rest.constData()) == 0) {
            m_told.remove(name);
            continue;
        }
        const int error = errno;
        if (error == EEXIST) {
            problems.append(u"検索フォルダに %1 がすでにあるため、中断された移動のファイルを %2 のまま残しました"_s.arg(
                shown(hidden.rest), shown(name)));
        } else if (error != ENOENT) {
            problems.append(u"中断された移動のファイル %1 を %2 に戻せません: %3"_s.arg(shown(name), shown(hidden.rest),
                                                                                        systemErrorText(error)));
        }
    }
}

void Recovery::recoverWorkFolder(int folder)
{
    for (const QByteArray &name : namesIn(folder)) {
        HiddenName hidden;
        if (!HiddenName::parse(name, &hidden) || hidden.kind != HiddenName::Kind::Temporary
            || hidden.host != m_self.host()) {
            continue;
        }
        const bool ours = hidden.token == m_self.token();
        if (ours || !ownerIsAlive(folder, hidden.ownerName(), m_calls)) {
            m_calls.unlinkAt(folder, name.constData());
        }
    }
}

void Recovery::removeOwnerFilesNobodyHolds(int folder)
{
    // An owner makes its file and locks it at once; one just made may not be locked yet. Only
    // this host's: another machine's lock may not be seen here at all (sshfs), and a lock is
    // never shared between machines there.
    const QByteArray thisHost = ".fenlow-owner~" + m_self.host() + '~';
    for (const QByteArray &name : namesIn(folder)) {
        struct stat info { };
        if (name.startsWith(thisHost) && !name.endsWith('~' + m_self.token())
            && m_calls.statAt(folder, name.constData(), &info) == 0 && ageOf(info, m_calls) > kOwnerMakingSeconds
            && !ownerIsAlive(folder, name, m_calls)) {
            m_calls.unlinkAt(folder, name.constData());
        }
    }
}
