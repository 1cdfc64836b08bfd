#include "platform/posixprocesslauncher.h"

#include "keeper/keeperprotocol.h"
#include "platform/claims.h"
#include "platform/commandline.h"
#include "platform/filenames.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

extern char **environ;

namespace {

using KeeperProtocol::Reply;
using KeeperProtocol::ReplyKind;

constexpr int kLargestMessage = 256 * 1024;

ProgramEnd endFrom(const Reply &reply, QByteArray output)
{
    ProgramEnd end;
    end.id = reply.id;
    end.processId = reply.pid;
    if (WIFEXITED(reply.waitStatus)) {
        end.exitCode = WEXITSTATUS(reply.waitStatus);
    } else if (WIFSIGNALED(reply.waitStatus)) {
        end.signal = WTERMSIG(reply.waitStatus);
    }
    end.seconds = double(reply.milliseconds) / 1000.0;
    if (reply.endedAt > 0) {
        end.endedAt = QDateTime::fromMSecsSinceEpoch(reply.endedAt);
    }
    end.timedOut = reply.timedOut != 0;
    end.output = std::move(output);
    return end;
}

// A keeper's end record (an end file, or a message): the reply, then the last of the output.
std::optional<ProgramEnd> endFromRecord(const QByteArray &record)
{
    if (record.size() < qsizetype(sizeof(Reply))) {
        return std::nullopt;
    }
    Reply reply;
    std::memcpy(&reply, record.constData(), sizeof reply);
    if (reply.kind != ReplyKind::Ended) {
        return std::nullopt;
    }
    return endFrom(reply, record.mid(sizeof reply, KeeperProtocol::OutputKept));
}

QByteArray readAt(int folder, const char *name)
{
    const Fd file(::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!file.valid()) {
        return {};
    }
    QByteArray bytes;
    char buffer[8192];
    for (ssize_t got; (got = ::read(file.get(), buffer, sizeof buffer)) > 0;) {
        bytes.append(buffer, got);
    }
    return bytes;
}

bool isLockedBySomeone(int folder, const char *name)
{
    return ownerIsAlive(folder, QByteArray(name), FileCalls::system());
}

void removeFolderTree(int parent, const QByteArray &name)
{
    const Fd folder(::openat(parent, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (folder.valid()) {
        forEachEntry(folder.get(), [&](const char *entry, unsigned char type) {
            if (type == DT_DIR) {
                removeFolderTree(folder.get(), entry);
            } else {
                ::unlinkat(folder.get(), entry, 0);
            }
        });
    }
    ::unlinkat(parent, name.constData(), AT_REMOVEDIR);
}

} // namespace

PosixProcessLauncher::PosixProcessLauncher(QString workingFolder, QString journalFolder, QString keeperProgram)
    : m_workingFolder(std::move(workingFolder))
    , m_journalFolder(std::move(journalFolder))
    , m_keeperProgram(std::move(keeperProgram))
{
    m_host = ClaimOwner().host();
}

PosixProcessLauncher::~PosixProcessLauncher()
{
    // The keeper goes on waiting for the programs still running and records their ends; the
    // owner lock goes with this process, so that a later Fenlow collects them.
    m_socket.reset();
}

QString PosixProcessLauncher::installedKeeper()
{
    const QString beside = QCoreApplication::applicationDirPath() + u"/fenlow-keeper"_s;
    if (QFileInfo(beside).isExecutable()) {
        return beside;
    }
    return QDir::cleanPath(QCoreApplication::applicationDirPath() + u"/"_s + QStringLiteral(FENLOW_LIBEXEC_FROM_BIN)
                           + u"/fenlow-keeper"_s);
}

QString PosixProcessLauncher::journalIn(const QString &programFolder)
{
    return programFolder + u"/FenlowStarts"_s;
}

Result<> PosixProcessLauncher::canStart(const QString &commandLine)
{
    const Result<QStringList> split = CommandLine::split(commandLine);
    if (!split) {
        return Result<>::failure(split.reason());
    }
    const QString &program = split.value().first();
    if (!program.contains(u'/')) {
        if (QStandardPaths::findExecutable(program).isEmpty()) {
            return Result<>::failure(u"プログラム %1 が見つかりません"_s.arg(program));
        }
        return Result<>::success();
    }
    const QFileInfo info(QDir(m_workingFolder), program);
    if (!info.exists()) {
        return Result<>::failure(u"プログラム %1 が見つかりません"_s.arg(program));
    }
    if (!info.isFile() || !info.isExecutable()) {
        return Result<>::failure(u"プログラム %1 は実行できません"_s.arg(program));
    }
    return Result<>::success();
}

Fd PosixProcessLauncher::openJournal() const
{
    const QByteArray path = QFile::encodeName(m_journalFolder);
    ::mkdir(path.constData(), 0700);
    return Fd(::open(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

QByteArray PosixProcessLauncher::owner()
{
    if (!m_owner.isEmpty()) {
        return m_owner;
    }
    const Fd journal = openJournal();
    if (!journal.valid()) {
        return {};
    }
    ClaimOwner names;
    const QByteArray name = names.host() + '~' + names.token();
    if (::mkdirat(journal.get(), name.constData(), 0700) != 0) {
        return {};
    }
    const Fd folder(::openat(journal.get(), name.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ::mkdirat(folder.get(), "out", 0700);
    ::mkdirat(folder.get(), "ends", 0700);
    Fd lock(::openat(folder.get(), "owner", O_RDWR | O_CREAT | O_CLOEXEC, 0644));
    struct flock whole { };
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    if (!lock.valid() || ::fcntl(lock.get(), F_OFD_SETLK, &whole) != 0) {
        return {};
    }
    m_ownerLock = std::move(lock);
    m_owner = name;
    return m_owner;
}

Result<> PosixProcessLauncher::startKeeper()
{
    const QByteArray name = owner();
    if (name.isEmpty()) {
        return Result<>::failure(
            u"起動記録のフォルダ %1 を作れません: %2"_s.arg(m_journalFolder, systemErrorText(errno)));
    }
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
        return Result<>::failure(systemErrorText(errno));
    }
    Fd ours(pair[0]);
    Fd theirs(pair[1]);
    const QByteArray keeper = QFile::encodeName(m_keeperProgram);
    const QByteArray folder = QFile::encodeName(m_journalFolder) + '/' + name;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, theirs.get(), KeeperProtocol::SocketDescriptor);
    // Nothing of Fenlow's own: whatever reads Fenlow's output (a pipe, a cron job) never waits
    // for the keeper, which may outlive it.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A session of its own: a terminal's ^C to Fenlow does not end the keeper.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    char *argv[] = {const_cast<char *>(keeper.constData()), const_cast<char *>(folder.constData()), nullptr};
    pid_t pid = 0;
    const int error = ::posix_spawn(&pid, keeper.constData(), &actions, &attributes, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (error != 0) {
        m_keeperError = error;
        return Result<>::failure(u"%1: %2"_s.arg(m_keeperProgram, systemErrorText(error)));
    }
    // The keeper leaves its first process at once, so that nothing here waits for it later.
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return Result<>::failure(u"%1 を起動できません"_s.arg(m_keeperProgram));
    }
    m_socket = std::move(ours);
    return Result<>::success();
}

Launched PosixProcessLauncher::launch(const StartOrder &order)
{
    const Result<QStringList> split = CommandLine::split(order.commandLine);
    if (!split) {
        return {0, split.reason(), false};
    }
    if (!m_socket.valid()) {
        m_keeperError = 0;
        if (const Result<> started = startKeeper(); !started) {
            // Short of processes or memory it may start later; a keeper that is not there never will.
            return {0, started.reason(), m_keeperError == 0 || m_keeperError == EAGAIN || m_keeperError == ENOMEM};
        }
    }
    KeeperProtocol::StartRequest request;
    request.id = order.id;
    request.timeoutSeconds = order.timeoutSeconds;
    request.argc = int(split.value().size());
    request.envc = int(order.environment.size());
    QByteArray message(reinterpret_cast<const char *>(&request), sizeof request);
    // Texts are bytes as file names are (FileNames), so a path with any bytes reaches the program.
    message += QFile::encodeName(m_workingFolder) + '\0';
    for (const QString &word : split.value()) {
        message += FileNames::encode(word) + '\0';
    }
    for (const auto &[name, value] : order.environment) {
        message += name.toUtf8() + '=' + FileNames::encode(value) + '\0';
    }
    if (message.size() > kLargestMessage) {
        return {0, u"コマンドラインが長すぎます"_s, false};
    }
    while (::send(m_socket.get(), message.constData(), std::size_t(message.size()), MSG_NOSIGNAL) < 0) {
        if (errno != EINTR) {
            keeperLost();
            return {0, u"%1: %2"_s.arg(m_keeperProgram, systemErrorText(errno)), true};
        }
    }
    Launched answer{0, u"%1 から応答がありません"_s.arg(m_keeperProgram), true};
    receive(true, order.id, &answer);
    if (answer) {
        m_running.insert(order.id);
    }
    return answer;
}

void PosixProcessLauncher::receive(bool wait, qint64 answerTo, Launched *answer)
{
    QByteArray &message = m_received;
    if (message.size() != kLargestMessage) {
        message = QByteArray(kLargestMessage, Qt::Uninitialized); // once: a start reads one answer
    }
    while (m_socket.valid()) {
        const ssize_t length
            = ::recv(m_socket.get(), message.data(), std::size_t(message.size()), wait ? 0 : MSG_DONTWAIT);
        if (length < 0 && errno == EINTR) {
            continue;
        }
        if (length < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return;
        }
        if (length < qsizetype(sizeof(Reply))) {
            keeperLost();
            return;
        }
        Reply reply;
        std::memcpy(&reply, message.constData(), sizeof reply);
        if (reply.kind == ReplyKind::Ended) {
            m_running.remove(reply.id);
            m_ends.append(endFrom(reply, message.mid(sizeof reply, length - qsizetype(sizeof reply))));
            continue;
        }
        if (reply.id != answerTo || !answer) {
            continue; // an answer to a request given up on
        }
        if (reply.kind == ReplyKind::Started) {
            *answer = {reply.pid, {}, false};
        } else {
            *answer = {0, systemErrorText(reply.error), reply.error == EAGAIN || reply.error == ENOMEM};
        }
        return;
    }
}

void PosixProcessLauncher::keeperLost()
{
    // Whatever the keeper waited for, nobody sees end now.
    m_socket.reset();
    for (const qint64 id : std::as_const(m_running)) {
        ProgramEnd end;
        end.id = id;
        end.unknown = true;
        m_ends.append(end);
    }
    m_running.clear();
}

QList<ProgramEnd> PosixProcessLauncher::takeEnds()
{
    receive(false, -1, nullptr);
    return std::exchange(m_ends, {});
}

void PosixProcessLauncher::waitForEnds(int milliseconds)
{
    if (!m_socket.valid() || !m_ends.isEmpty()) {
        return;
    }
    pollfd readable{m_socket.get(), POLLIN, 0};
    ::poll(&readable, 1, milliseconds);
}

bool PosixProcessLauncher::ownerIsAlive(const QByteArray &owner)
{
    if (owner == m_owner) {
        return true;
    }
    if (!owner.startsWith(m_host + '~')) {
        return true; // another host's: never taken from here
    }
    const Fd journal = openJournal();
    const Fd folder(::openat(journal.get(), owner.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    return folder.valid() && isLockedBySomeone(folder.get(), "owner");
}

QList<DepartedStarts> PosixProcessLauncher::departed()
{
    QList<DepartedStarts> found;
    const Fd journal = openJournal();
    if (!journal.valid()) {
        return found;
    }
    QList<QByteArray> names;
    forEachEntry(journal.get(), [&](const char *name, unsigned char) {
        const QByteArray entry(name);
        if (entry.startsWith(m_host + '~') && entry != m_owner) {
            names.append(entry);
        }
    });
    for (const QByteArray &name : names) {
        const Fd folder(::openat(journal.get(), name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!folder.valid() || isLockedBySomeone(folder.get(), "owner")) {
            continue;
        }
        DepartedStarts starts;
        starts.owner = name;
        starts.stillWatched = isLockedBySomeone(folder.get(), "keeper");
        for (const QByteArray &line : readAt(folder.get(), "started").split('\n')) {
            const QList<QByteArray> fields = line.split(' ');
            if (fields.size() == 2) {
                starts.started.insert(fields[0].toLongLong(), fields[1].toLongLong());
            }
        }
        const Fd ends(::openat(folder.get(), "ends", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (ends.valid()) {
            forEachEntry(ends.get(), [&](const char *entry, unsigned char) {
                if (std::strchr(entry, '.')) {
                    return; // "ID.new": an end still being written, renamed when whole
                }
                if (const std::optional<ProgramEnd> end = endFromRecord(readAt(ends.get(), entry))) {
                    starts.ends.append(*end);
                }
            });
        }
        found.append(starts);
    }
    return found;
}

void PosixProcessLauncher::recorded(const QByteArray &owner, const QList<qint64> &ends, bool finished)
{
    const Fd journal = openJournal();
    const Fd folder(::openat(journal.get(), owner.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder.valid()) {
        return;
    }
    for (const qint64 id : ends) {
        ::unlinkat(folder.get(), ("ends/" + QByteArray::number(id)).constData(), 0);
    }
    // A departed owner whose keeper had ended when it was looked at has left nothing more; one
    // whose keeper ended since may have written an end nobody has recorded yet.
    if (finished && owner != m_owner && !isLockedBySomeone(folder.get(), "owner")
        && !isLockedBySomeone(folder.get(), "keeper")) {
        removeFolderTree(journal.get(), owner);
    }
}
