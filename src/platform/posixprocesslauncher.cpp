/*
 * Starts programs through a separate keeper process reached over a socket pair, and keeps a
 * journal of starts so that a later run can collect the ends of programs whose launcher has gone.
 * owner() makes this process's own folder, named host and token, under the journal folder; it
 * holds a lock on its "owner" file for as long as it lives and appends a "placed" log. Each keeper
 * started gets a "k1", "k2", ... folder there. launch() sends one start request and waits for its
 * answer, queueing any ends that arrive meanwhile. A keeper that stops answering is let go and
 * followed through the end files in its folder, while departed() and recorded() read and clear the
 * folders of other owners on this host that have ended.
 */
#include "platform/posixprocesslauncher.h"

#include "keeper/keeperprotocol.h"
#include "keeper/keeperrecords.h"
#include "keeper/privatefiles.h"
#include "platform/claims.h"
#include "platform/commandline.h"
#include "platform/filenames.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

// The process environment, handed to posix_spawn unchanged so the keeper inherits this process's
// variables.
extern char **environ;

namespace {

namespace Records = KeeperRecords;
using PrivateFiles::Refusal;
// launch() derives both its own wait and the keeper's deadline from this one constant, so the two
// sides must agree on it.
static_assert(KeeperProtocol::AnswerMilliseconds == ProcessLauncher::AnswerMilliseconds);

// Cap on what is read of one "placed" or "started" log: 64 MiB.
constexpr qint64 kLargestStartedLog = 64 * 1024 * 1024;

// Deadlines are kept on the monotonic clock, so a change of the wall clock neither cuts short nor
// stretches a wait; for example, 5 s and 250000000 ns gives 5250.
qint64 monotonicMs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

ProgramEnd endFrom(const Records::Ended &ended)
{
    ProgramEnd end;
    end.id = ended.id;
    end.processId = ended.pid;
    if (ended.exitCode >= 0) {
        end.exitCode = ended.exitCode;
    } else if (ended.signal > 0) {
        end.signal = ended.signal;
    }
    end.seconds = double(ended.milliseconds) / 1000.0;
    if (ended.endedAtMs > 0) {
        end.endedAt = QDateTime::fromMSecsSinceEpoch(ended.endedAtMs);
    }
    end.timedOut = ended.timedOut != 0;
    end.output = QByteArray::fromStdString(ended.output);
    return end;
}

// A whole file of ours, at most limit bytes; empty when it is not there or not ours.
QByteArray readPrivate(int folder, const char *name, qint64 limit, Refusal *refusal = nullptr)
{
    // PrivateFiles decides what counts as ours; refusal, when given, tells why the open was
    // refused.
    const Fd file(PrivateFiles::openFile(folder, name, O_RDONLY, refusal));
    if (!file.valid()) {
        return {};
    }
    QByteArray bytes;
    // Reads in 64 KiB pieces until end of file, a read error, or until the bytes held reach limit.
    char buffer[65536];
    for (ssize_t got; bytes.size() < limit && (got = ::read(file.get(), buffer, sizeof buffer)) > 0;) {
        bytes.append(buffer, got);
    }
    return bytes;
}

// True when another open description holds a lock on the file that conflicts with a read lock.
// Because the probe opens the file afresh, a lock that this same process holds through another
// descriptor also counts.
bool isLockedBySomeone(int folder, const char *name)
{
    // Only a regular file of ours can be a lock: a FIFO or link planted there is no one's.
    const Fd lock(PrivateFiles::openFile(folder, name, O_RDONLY));
    if (!lock.valid()) {
        return false;
    }
    // l_start and l_len are left at zero, so the probe covers the whole file however long it
    // grows.
    struct flock probe { };
    probe.l_type = F_RDLCK;
    probe.l_whence = SEEK_SET;
    if (::fcntl(lock.get(), F_OFD_GETLK, &probe) != 0) {
        return true; // cannot tell: never take what may be another's
    }
    return probe.l_type != F_UNLCK;
}

// Removes depth first, so each folder is empty before its own removal; failures are not reported.
void removeFolderTree(int parent, const QByteArray &name)
{
    const Fd folder(::openat(parent, name.constData(), O_RDONLY | O_DIRECTORY | PrivateFiles::OpenFlags));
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

// The keepers' folders in an owner's folder ("k1", "k2", ...).
QList<QByteArray> keeperFolders(int owner)
{
    // Only the first two characters are checked, so "k10" or "k12" match as well. DT_UNKNOWN is
    // taken because some file systems give no type; opening the entry as a folder later leaves out
    // anything else.
    QList<QByteArray> names;
    forEachEntry(owner, [&](const char *entry, unsigned char type) {
        if (entry[0] == 'k' && entry[1] >= '1' && entry[1] <= '9' && (type == DT_DIR || type == DT_UNKNOWN)) {
            names.append(QByteArray(entry));
        }
    });
    return names;
}

// Every record in bytes that decode takes, in order; the others counted as refused.
template <typename Decode> void forEachRecord(const QByteArray &bytes, int *refused, Decode decode)
{
    // Each readRecord call gives the length of one record, which moves at forward. A short tail is
    // not counted as refused, while a record of length 0 ends the scan, since there is no way to
    // step past it.
    qsizetype at = 0;
    while (at < bytes.size()) {
        const Records::Record record = Records::readRecord(bytes.constData() + at, std::size_t(bytes.size() - at));
        if (record.refusal == Records::Refusal::Short) {
            return; // the last record of a log cut short by a crash: never written whole
        }
        if (record.size == 0) {
            ++*refused;
            return; // nothing after it can be found
        }
        // A record that decodes badly still has a known length, so the scan goes on past it.
        if (!decode(record)) {
            ++*refused;
        }
        at += qsizetype(record.size);
    }
}

// Other and None fall through to the text of errno, so this must be called before anything else
// changes errno.
QString refusalText(Refusal refusal)
{
    switch (refusal) {
    case Refusal::Link:
        return u"リンクです"_s;
    case Refusal::NotOurs:
        return u"Fenlow の利用者のものでないか、ほかの利用者も書き込めます"_s;
    case Refusal::NotPlain:
        return u"通常のフォルダやファイルではありません"_s;
    case Refusal::Missing:
        return u"ありません"_s;
    case Refusal::Other:
    case Refusal::None:
        break;
    }
    return systemErrorText(errno);
}

} // namespace

// The host part picks out which owner folders in the journal belong to this machine.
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

// Prefers a keeper beside the running executable; otherwise builds the path from the relative
// libexec path given at build time, without checking that the file is there.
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

// A word with no slash is looked up on PATH; one with a slash is resolved against the working
// folder, and an absolute path stays as it is.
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

// openFolder refuses a folder that PrivateFiles does not take as ours, and refusalText turns the
// reason into the message.
Result<Fd> PosixProcessLauncher::openJournal() const
{
    const QByteArray path = QFile::encodeName(m_journalFolder);
    Refusal refusal = Refusal::None;
    // Its parent is the program folder: the folder of starts is opened by its own name there.
    Fd folder(PrivateFiles::openFolder(AT_FDCWD, path.constData(), true, &refusal));
    if (!folder.valid()) {
        return Result<Fd>::failure(
            u"起動記録のフォルダ %1 を使えません (%2)。Fenlow の利用者だけが書き込めるフォルダ (0700) にしてください"_s
                .arg(m_journalFolder, refusalText(refusal)));
    }
    return folder;
}

// Made once per launcher and cached in m_owner. The members are set only after the folder, lock
// and log all succeed, so a failed call is tried again on the next one.
Result<QByteArray> PosixProcessLauncher::owner()
{
    if (!m_owner.isEmpty()) {
        return m_owner;
    }
    Result<Fd> journal = openJournal();
    if (!journal) {
        return Result<QByteArray>::failure(journal.reason());
    }
    ClaimOwner names;
    const QByteArray name = names.host() + '~' + names.token();
    const auto refused = [&](const QString &what) {
        return Result<QByteArray>::failure(
            u"起動記録のフォルダ %1 に %2 を作れません: %3"_s.arg(m_journalFolder, what, systemErrorText(errno)));
    };
    // A new name of its own, never one that is already there.
    if (::mkdirat(journal.value().get(), name.constData(), 0700) != 0) {
        return refused(QString::fromLatin1(name));
    }
    Fd folder(PrivateFiles::openFolder(journal.value().get(), name.constData(), false));
    if (!folder.valid()) {
        return refused(QString::fromLatin1(name));
    }
    // The non-blocking OFD write lock on "owner" lasts as long as m_ownerLock is open.
    // ownerIsAlive() and departed() in other processes read it to tell a live owner from a gone
    // one.
    Fd lock(PrivateFiles::openFile(folder.get(), "owner", O_RDWR | O_CREAT));
    struct flock whole { };
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    if (!lock.valid() || ::fcntl(lock.get(), F_OFD_SETLK, &whole) != 0) {
        return refused(u"owner"_s);
    }
    // O_APPEND puts each record at the end, after anything written earlier.
    Fd placed(PrivateFiles::openFile(folder.get(), "placed", O_WRONLY | O_CREAT | O_APPEND));
    if (!placed.valid()) {
        return refused(u"placed"_s);
    }
    m_ownerFolder = std::move(folder);
    m_ownerLock = std::move(lock);
    m_placed = std::move(placed);
    m_owner = name;
    return m_owner;
}

// Notes a placed file's device, inode, size and modification time under its id, so a later run
// reading departed() can match the file again; a missing time is taken as now.
Result<> PosixProcessLauncher::notePlaced(qint64 id, const PlacedFile &file)
{
    const FileStamp &stamp = file.stamp;
    if (const Result<QByteArray> name = owner(); !name) {
        return Result<>::failure(name.reason());
    }
    Records::Placed placed;
    placed.id = id;
    placed.device = stamp.device;
    placed.inode = stamp.inode;
    placed.size = stamp.size;
    placed.modifiedNs = stamp.modifiedNs;
    placed.atMs = file.at.isValid() ? file.at.toMSecsSinceEpoch() : QDateTime::currentMSecsSinceEpoch();
    // Appended without a flush: what a killed process wrote is in the system's cache, whole.
    if (!PrivateFiles::writeAll(m_placed.get(), Records::encode(placed))) {
        return Result<>::failure(u"起動記録 %1/%2 に書き込めません: %3"_s.arg(
            m_journalFolder, QString::fromLatin1(m_owner), systemErrorText(errno)));
    }
    return Result<>::success();
}

// Each keeper gets a new numbered folder, and the number is taken even when the start then fails.
Result<> PosixProcessLauncher::startKeeper()
{
    if (const Result<QByteArray> name = owner(); !name) {
        return Result<>::failure(name.reason());
    }
    const QByteArray name = "k" + QByteArray::number(++m_keepers);
    Refusal refusal = Refusal::None;
    Fd folder(PrivateFiles::openFolder(m_ownerFolder.get(), name.constData(), true, &refusal));
    if (!folder.valid()) {
        return Result<>::failure(u"起動記録のフォルダ %1/%2/%3 を作れません (%4)"_s.arg(
            m_journalFolder, QString::fromLatin1(m_owner), QString::fromLatin1(name), refusalText(refusal)));
    }
    int pair[2];
    // SEQPACKET keeps message boundaries, so each recv gives one whole record. CLOEXEC keeps both
    // ends out of other programs; posix_spawn's dup2 sets up fresh descriptors in the keeper at
    // the fixed protocol numbers.
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
        m_keeperError = errno;
        return Result<>::failure(systemErrorText(errno));
    }
    Fd ours(pair[0]);
    // theirs is closed when this function returns, leaving the keeper as its only holder, so recv
    // here sees the end when the keeper closes it.
    Fd theirs(pair[1]);
    const QByteArray keeper = QFile::encodeName(m_keeperProgram);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, theirs.get(), KeeperProtocol::SocketDescriptor);
    posix_spawn_file_actions_adddup2(&actions, folder.get(), KeeperProtocol::FolderDescriptor);
    // Nothing of Fenlow's own: whatever reads Fenlow's output (a pipe, a cron job) never waits
    // for the keeper, which may outlive it.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    // Standard error goes to the same /dev/null as standard output.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A session of its own: a terminal's ^C to Fenlow does not end the keeper.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    char *argv[] = {const_cast<char *>(keeper.constData()), nullptr};
    pid_t pid = 0;
    const int error = ::posix_spawn(&pid, keeper.constData(), &actions, &attributes, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (error != 0) {
        // Kept so launch() can tell a shortage (EAGAIN, ENOMEM) from a keeper that cannot be
        // started.
        m_keeperError = error;
        return Result<>::failure(u"%1: %2"_s.arg(m_keeperProgram, systemErrorText(error)));
    }
    // The keeper leaves its first process at once, so that nothing here waits for it later.
    int status = 0;
    // Retried when a signal interrupts the wait; the exit status then says whether the keeper set
    // itself up.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return Result<>::failure(u"%1 を起動できません"_s.arg(m_keeperProgram));
    }
    // The socket and the keeper record are kept only after the keeper has reported success.
    m_socket = std::move(ours);
    m_keeper = std::make_unique<Keeper>();
    m_keeper->name = name;
    m_keeper->folder = std::move(folder);
    return Result<>::success();
}

// The keeper is started lazily, at the first launch or after the previous one was let go.
Launched PosixProcessLauncher::launch(const StartOrder &order)
{
    const Result<QStringList> split = CommandLine::split(order.commandLine);
    if (!split) {
        return Launched::failure(split.reason());
    }
    if (!m_socket.valid()) {
        // Reset so that only errors from this attempt decide between shortage and failure.
        m_keeperError = 0;
        if (const Result<> started = startKeeper(); !started) {
            // Short of processes or memory it may start later; a keeper that is not there never will.
            return m_keeperError == EAGAIN || m_keeperError == ENOMEM ? Launched::shortage(started.reason())
                                                                      : Launched::failure(started.reason());
        }
    }
    // The keeper starts it only before its deadline, and this side waits a little longer: a
    // start given up on here is never made there.
    const qint64 givenUpAt = monotonicMs() + KeeperProtocol::AnswerMilliseconds;
    // For example, if AnswerMilliseconds were 5000, this side waits up to now + 5000 ms and the
    // keeper's deadline is now + 4000 ms, so the keeper gives up a second before this side does.
    Records::StartRequest request;
    request.id = order.id;
    request.deadlineMs = givenUpAt - KeeperProtocol::AnswerMilliseconds / 5;
    request.timeoutSeconds = order.timeoutSeconds;
    // Texts are bytes as file names are (FileNames), so a path with any bytes reaches the program.
    request.workingFolder = QFile::encodeName(m_workingFolder).toStdString();
    for (const QString &word : split.value()) {
        request.arguments.push_back(FileNames::encode(word).toStdString());
    }
    for (const auto &[name, value] : order.environment) {
        request.environment.push_back((name.toUtf8() + '=' + FileNames::encode(value)).toStdString());
    }
    const std::string message = Records::encode(request);
    // Longer than one record may be, so refused before anything is sent.
    if (message.size() > Records::HeaderSize + Records::LargestBody) {
        return Launched::failure(u"コマンドラインが長すぎます"_s);
    }
    // No answer counts as a shortage: the start may be tried again later with a new keeper.
    const Launched noAnswer = Launched::shortage(u"%1 から応答がありません"_s.arg(m_keeperProgram));
    for (;;) {
        // MSG_DONTWAIT keeps a full socket from blocking past the deadline, and MSG_NOSIGNAL turns
        // a gone keeper into an error rather than SIGPIPE.
        if (::send(m_socket.get(), message.data(), message.size(), MSG_NOSIGNAL | MSG_DONTWAIT) >= 0) {
            break;
        }
        if (errno == EINTR) {
            continue;
        }
        const qint64 left = givenUpAt - monotonicMs();
        if ((errno != EAGAIN && errno != EWOULDBLOCK) || left <= 0) {
            letKeeperGo();
            return noAnswer;
        }
        pollfd room{m_socket.get(), POLLOUT, 0};
        ::poll(&room, 1, int(left));
    }
    Launched answer = noAnswer;
    if (!receive(order.id, givenUpAt, &answer)) {
        letKeeperGo(); // its answer may still come, or never: the start is made by the next one
        return noAnswer;
    }
    // Kept with its process id so later ends can be matched to it and counted by runningCount().
    if (answer && m_keeper) {
        m_keeper->running.insert(order.id, answer.value());
    }
    return answer;
}

// With an answer to fill, waits until answerTo is answered (true) or the deadline passes (false).
// With none, drains what is waiting and returns true once the socket is empty, or false when the
// keeper was let go.
bool PosixProcessLauncher::receive(qint64 answerTo, qint64 deadlineMs, Launched *answer)
{
    QByteArray &message = m_received;
    // One buffer, sized for the largest record, is made once and reused.
    if (message.size() != qsizetype(Records::HeaderSize + Records::LargestBody)) {
        message = QByteArray(qsizetype(Records::HeaderSize + Records::LargestBody), Qt::Uninitialized);
    }
    while (m_socket.valid()) {
        const ssize_t length = ::recv(m_socket.get(), message.data(), std::size_t(message.size()), MSG_DONTWAIT);
        if (length < 0 && errno == EINTR) {
            continue;
        }
        if (length < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            const qint64 left = deadlineMs - monotonicMs();
            if (!answer || left <= 0) {
                return !answer;
            }
            pollfd readable{m_socket.get(), POLLIN, 0};
            ::poll(&readable, 1, int(left));
            continue;
        }
        const Records::Record record
            = Records::readRecord(message.constData(), std::size_t(std::max<ssize_t>(length, 0)));
        // A length of 0 means the keeper closed its end; a record whose length differs from what
        // was received is not one whole record.
        if (length <= 0 || record.refusal != Records::Refusal::None || record.size != std::size_t(length)) {
            // Gone, or saying what this build cannot read: what it runs is followed through its folder.
            letKeeperGo();
            return false;
        }
        if (const std::optional<Records::Ended> ended = Records::decodeEnded(record)) {
            // Only ends of programs still listed as running are queued, so an end for an unknown
            // id, or the same end twice, is dropped.
            if (m_keeper && m_keeper->running.remove(ended->id) > 0) {
                m_ends.append(endFrom(*ended));
            }
            continue;
        }
        if (!answer) {
            continue; // an answer to a request given up on
        }
        if (const std::optional<Records::Started> started = Records::decodeStarted(record)) {
            if (started->id == answerTo) {
                *answer = Launched(started->pid);
                return true;
            }
        } else if (const std::optional<Records::NotStarted> refused = Records::decodeNotStarted(record)) {
            // A refusal with id 0 is taken as the answer to whichever request is waiting.
            if (refused->id == answerTo || refused->id == 0) {
                const int error = refused->error;
                *answer = error == EAGAIN || error == ENOMEM || error == ETIMEDOUT
                    ? Launched::shortage(systemErrorText(error))
                    : Launched::failure(systemErrorText(error));
                return true;
            }
        }
    }
    return false;
}

// Closing the socket lets the next launch start a new keeper. A keeper with programs still running
// is kept to be followed through its folder, while one with none is dropped together with its
// folder descriptor.
void PosixProcessLauncher::letKeeperGo()
{
    m_socket.reset();
    if (m_keeper && !m_keeper->running.isEmpty()) {
        m_letGo.append(std::shared_ptr<Keeper>(std::move(m_keeper)));
    }
    m_keeper.reset();
}

// For each program still running under a keeper let go, looks for its end file "ends/ID" in the
// keeper's folder.
void PosixProcessLauncher::followLetGo()
{
    for (const std::shared_ptr<Keeper> &keeper : std::as_const(m_letGo)) {
        const Fd ends(PrivateFiles::openFolder(keeper->folder.get(), "ends", false));
        const bool alive = isLockedBySomeone(keeper->folder.get(), "keeper");
        for (auto it = keeper->running.begin(); it != keeper->running.end();) {
            const QByteArray record = ends.valid()
                ? readPrivate(ends.get(), QByteArray::number(it.key()).constData(), 1 << 20)
                : QByteArray();
            const Records::Record read = Records::readRecord(record.constData(), std::size_t(record.size()));
            if (const std::optional<Records::Ended> ended = Records::decodeEnded(read)) {
                m_ends.append(endFrom(*ended));
                it = keeper->running.erase(it);
                continue;
            }
            // Its keeper has ended without a record of it: once the program is gone too, nothing
            // more can be learnt. Until then it still takes its place under the limit.
            const bool programRuns = ::kill(pid_t(it.value()), 0) == 0 || errno == EPERM;
            // Ended as unknown either when keeper and program are both gone, or when a whole end
            // file is there but does not decode. A short file, or none, while either still runs,
            // is looked at again later.
            if ((!alive && !programRuns) || (!record.isEmpty() && read.refusal != Records::Refusal::Short)) {
                ProgramEnd unknown;
                unknown.id = it.key();
                unknown.processId = it.value();
                unknown.unknown = true;
                m_ends.append(unknown);
                it = keeper->running.erase(it);
                continue;
            }
            ++it;
        }
    }
    // Keepers with nothing left running are dropped, which closes their folders.
    m_letGo.removeIf([](const std::shared_ptr<Keeper> &keeper) { return keeper->running.isEmpty(); });
}

QList<ProgramEnd> PosixProcessLauncher::takeEnds()
{
    // A deadline of 0 with no answer wanted makes receive return as soon as the socket is empty.
    receive(-1, 0, nullptr);
    if (!m_letGo.isEmpty()) {
        followLetGo();
    }
    return std::exchange(m_ends, {});
}

// Returns at once when ends are already queued.
void PosixProcessLauncher::waitForEnds(int milliseconds)
{
    if (!m_ends.isEmpty()) {
        return;
    }
    // A keeper let go is looked at again each second.
    const int wait = m_letGo.isEmpty() ? milliseconds : std::min(milliseconds, 1000);
    if (!m_socket.valid()) {
        if (!m_letGo.isEmpty()) {
            ::poll(nullptr, 0, wait);
        }
        return;
    }
    pollfd readable{m_socket.get(), POLLIN, 0};
    ::poll(&readable, 1, wait);
}

// The descriptor is for the caller's event loop, waiting says ends are ready, and look asks for a
// timed call to takeEnds().
ProcessLauncher::EndsWatch PosixProcessLauncher::endsWatch() const
{
    EndsWatch watch;
    if (m_socket.valid()) {
        watch.descriptor = m_socket.get();
    }
    watch.waiting = !m_ends.isEmpty();
    watch.look = !m_letGo.isEmpty();
    return watch;
}

// Counts the current keeper's programs and those of every keeper let go, so programs followed
// through files still count toward the limit.
int PosixProcessLauncher::runningCount() const
{
    qsizetype count = m_keeper ? m_keeper->running.size() : 0;
    for (const std::shared_ptr<Keeper> &keeper : m_letGo) {
        count += keeper->running.size();
    }
    return int(count);
}

// Only an owner of this host, not this process, whose folder opens and whose lock is free, counts
// as gone. Any other doubt says alive, so its starts are left alone; a folder that cannot be
// opened counts as gone.
bool PosixProcessLauncher::ownerIsAlive(const QByteArray &owner)
{
    if (owner == m_owner) {
        return true;
    }
    if (!owner.startsWith(m_host + '~')) {
        return true; // another host's: never taken from here
    }
    const Result<Fd> journal = openJournal();
    if (!journal) {
        return true; // cannot tell: never take what may be another's
    }
    const Fd folder(PrivateFiles::openFolder(journal.value().get(), owner.constData(), false));
    return folder.valid() && isLockedBySomeone(folder.get(), "owner");
}

// Gathers, for every other owner of this host that no longer holds its lock, what it placed,
// started and saw end.
QList<DepartedStarts> PosixProcessLauncher::departed()
{
    QList<DepartedStarts> found;
    const Result<Fd> journal = openJournal();
    if (!journal) {
        return found;
    }
    const int journalFolder = journal.value().get();
    QList<QByteArray> names;
    forEachEntry(journalFolder, [&](const char *name, unsigned char) {
        const QByteArray entry(name);
        // Other hosts' owners are left alone: their locks cannot be tested from here.
        if (entry.startsWith(m_host + '~') && entry != m_owner) {
            names.append(entry);
        }
    });
    for (const QByteArray &name : names) {
        DepartedStarts starts;
        starts.owner = name;
        Refusal refusal = Refusal::None;
        const Fd folder(PrivateFiles::openFolder(journalFolder, name.constData(), false, &refusal));
        if (!folder.valid()) {
            // Not Fenlow's own: left alone, never read, and its starts never taken on.
            starts.stillWatched = true;
            starts.problems.append(u"起動記録 %1/%2 は使いません: %3"_s.arg(m_journalFolder, QString::fromLatin1(name),
                                                                            refusalText(refusal)));
            found.append(starts);
            continue;
        }
        // An owner still holding its lock is alive and is left out.
        if (isLockedBySomeone(folder.get(), "owner")) {
            continue;
        }
        int refused = 0;
        Refusal placedRefusal = Refusal::None;
        const QByteArray placed = readPrivate(folder.get(), "placed", kLargestStartedLog, &placedRefusal);
        // keptPlaced is false when the log could not be read as ours, so an empty list then means
        // unknown rather than none.
        starts.keptPlaced = placedRefusal == Refusal::None;
        forEachRecord(placed, &refused, [&](const Records::Record &record) {
            const std::optional<Records::Placed> note = Records::decodePlaced(record);
            if (note) {
                starts.placed.insert(note->id,
                                     {{note->device, note->inode, note->size, note->modifiedNs},
                                      QDateTime::fromMSecsSinceEpoch(note->atMs)});
            }
            return note.has_value();
        });
        // Each keeper's folder; an older Fenlow's keeper kept its files in the owner's folder.
        QList<QByteArray> keepers = keeperFolders(folder.get());
        // "." makes the owner's folder itself be read as a keeper's folder.
        keepers.prepend(".");
        for (const QByteArray &keeperName : std::as_const(keepers)) {
            const Fd keeper(PrivateFiles::openFolder(folder.get(), keeperName.constData(), false));
            if (!keeper.valid()) {
                continue;
            }
            // A keeper still running may yet write ends, so the owner's starts are still being
            // watched.
            if (isLockedBySomeone(keeper.get(), "keeper")) {
                starts.stillWatched = true;
            }
            const QByteArray started = readPrivate(keeper.get(), "started", kLargestStartedLog);
            // A log that begins with the records' magic bytes is read as records; anything else is
            // taken as the older text log.
            if (started.startsWith(QByteArray(Records::Magic, sizeof Records::Magic))) {
                forEachRecord(started, &refused, [&](const Records::Record &record) {
                    const std::optional<Records::Started> line = Records::decodeStarted(record);
                    if (line) {
                        starts.started.insert(line->id, line->pid);
                    }
                    return line.has_value();
                });
            } else {
                // An older keeper's log: "ID PID" lines, read for the process ids only.
                for (const QByteArray &line : started.split('\n')) {
                    const QList<QByteArray> fields = line.split(' ');
                    if (fields.size() == 2) {
                        // A field that is not a number reads as 0.
                        starts.started.insert(fields[0].toLongLong(), fields[1].toLongLong());
                    }
                }
            }
            const Fd ends(PrivateFiles::openFolder(keeper.get(), "ends", false));
            if (!ends.valid()) {
                continue;
            }
            forEachEntry(ends.get(), [&](const char *entry, unsigned char) {
                if (std::strchr(entry, '.')) {
                    return; // "ID.new": an end still being written, renamed when whole
                }
                const QByteArray record = readPrivate(ends.get(), entry, 1 << 20);
                const Records::Record read = Records::readRecord(record.constData(), std::size_t(record.size()));
                if (const std::optional<Records::Ended> ended = Records::decodeEnded(read)) {
                    starts.ends.append(endFrom(*ended));
                    return;
                }
                // Refused, never misread: its start ends as unknown, with its process id.
                ++refused;
                ProgramEnd unknown;
                // The id comes from the file's name; a name that is not a positive number is
                // counted as refused but gives no end, and a start with no known process id gets
                // 0.
                unknown.id = QByteArray(entry).toLongLong();
                unknown.processId = starts.started.value(unknown.id);
                unknown.unknown = true;
                if (unknown.id > 0) {
                    starts.ends.append(unknown);
                }
            });
        }
        // Refused records are reported once, with their count, rather than one by one.
        if (refused > 0) {
            starts.problems.append(
                u"起動記録 %1/%2 に、壊れているか別の版の記録が %3 件あり、読まずに終了不明としました"_s
                    .arg(m_journalFolder, QString::fromLatin1(name))
                    .arg(refused));
        }
        found.append(starts);
    }
    return found;
}

// Deletes the end files of the given ids and, when finished, removes the whole owner folder.
// Nothing is done when there are no ends and finished is false.
void PosixProcessLauncher::recorded(const QByteArray &owner, const QList<qint64> &ends, bool finished)
{
    const Result<Fd> journal = openJournal();
    if (!journal || (ends.isEmpty() && !finished)) {
        return;
    }
    const Fd folder(PrivateFiles::openFolder(journal.value().get(), owner.constData(), false));
    if (!folder.valid()) {
        return;
    }
    QList<QByteArray> keepers = keeperFolders(folder.get());
    keepers.prepend(".");
    for (const QByteArray &keeperName : std::as_const(keepers)) {
        const Fd keeper(PrivateFiles::openFolder(folder.get(), keeperName.constData(), false));
        const Fd endsFolder(keeper.valid() ? PrivateFiles::openFolder(keeper.get(), "ends", false) : -1);
        if (!endsFolder.valid()) {
            continue;
        }
        // Which keeper wrote an end is not known here, so each id is removed from every keeper's
        // ends folder; a missing file is ignored.
        for (const qint64 id : ends) {
            ::unlinkat(endsFolder.get(), QByteArray::number(id).constData(), 0);
        }
    }
    // A departed owner whose keepers had ended when it was looked at has left nothing more; one
    // whose keeper ended since may have written an end nobody has recorded yet.
    if (finished && owner != m_owner && !isLockedBySomeone(folder.get(), "owner")) {
        for (const QByteArray &keeperName : std::as_const(keepers)) {
            const Fd keeper(PrivateFiles::openFolder(folder.get(), keeperName.constData(), false));
            if (keeper.valid() && isLockedBySomeone(keeper.get(), "keeper")) {
                return;
            }
        }
        removeFolderTree(journal.value().get(), owner);
    }
}
