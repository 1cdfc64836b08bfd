// fenlow-keeper: starts the programs of one Fenlow process and waits for each of them, so that
// every program's end is known, also after the Fenlow process that asked for it has ended.
// Fenlow starts one keeper when it first starts a program, with its end of a socket as
// descriptor 3 and the keeper's folder, which Fenlow made and checked, as descriptor 4. The
// keeper ends when Fenlow has closed the socket, the last of its programs has ended and every
// end is written. It has no Qt, so that it costs little.
//
// Each program runs under a small watcher of its own, a fork of the keeper that leads the
// program's session and is the reaper of everything the program starts: whatever the program
// leaves behind, even in sessions of their own, is the watcher's to wait for and to stop past
// the time limit, and the program's end is known only when all of it has ended.

#include "keeper/keeperprotocol.h"
#include "keeper/keeperrecords.h"
#include "keeper/privatefiles.h"

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <unordered_map>
#include <utility>
#include <vector>

extern char **environ;

namespace {

using namespace KeeperProtocol;
namespace Records = KeeperRecords;
using PrivateFiles::writeAll;

std::int64_t monotonicMs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return std::int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

std::int64_t wallMs()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return std::int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// ---- The watcher: one per program, in the program's session, reaper of its whole tree.

// Every process whose line of parents leads to this one: with this process the reaper of its
// tree, that is everything the program started, whatever became of the processes between.
void signalTree(int number)
{
    const pid_t self = ::getpid();
    std::unordered_map<pid_t, pid_t> parents;
    DIR *proc = ::opendir("/proc");
    if (!proc) {
        return;
    }
    while (dirent *entry = ::readdir(proc)) {
        char *end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (pid <= 0 || *end != '\0') {
            continue;
        }
        char path[64];
        std::snprintf(path, sizeof path, "/proc/%ld/stat", pid);
        const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        char text[512];
        const ssize_t got = ::read(fd, text, sizeof text - 1);
        ::close(fd);
        if (got <= 0) {
            continue;
        }
        text[got] = '\0';
        // "pid (name) state ppid ...": the name may hold anything, so read after its last ')'.
        const char *close = std::strrchr(text, ')');
        char state = 0;
        long parent = 0;
        if (close && std::sscanf(close + 1, " %c %ld", &state, &parent) == 2) {
            parents[pid_t(pid)] = pid_t(parent);
        }
    }
    ::closedir(proc);
    for (const auto &[pid, parent] : parents) {
        pid_t up = parent;
        for (int depth = 0; depth < 4096 && up > 1; ++depth) {
            if (up == self) {
                ::kill(pid, number);
                break;
            }
            const auto found = parents.find(up);
            up = found == parents.end() ? 0 : found->second;
        }
    }
}

// Ends as the program ended: its code, or killed by the same signal.
[[noreturn]] void endAs(int status)
{
    if (WIFSIGNALED(status)) {
        const int number = WTERMSIG(status);
        const rlimit noCore{0, 0};
        ::setrlimit(RLIMIT_CORE, &noCore);
        ::signal(number, SIG_DFL);
        sigset_t only;
        sigemptyset(&only);
        sigaddset(&only, number);
        ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
        ::raise(number);
        ::_exit(128 + number);
    }
    ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 255);
}

// Waits for the program and for everything it started; SIGTERM from the keeper passes SIGTERM
// to all of them, SIGUSR2 SIGKILL.
[[noreturn]] void watch(pid_t program, const sigset_t &handled)
{
    int programStatus = 0;
    for (;;) {
        siginfo_t info{};
        const int number = ::sigwaitinfo(&handled, &info);
        if (number == SIGTERM) {
            signalTree(SIGTERM);
        } else if (number == SIGUSR2) {
            signalTree(SIGKILL);
        }
        for (;;) {
            int status = 0;
            const pid_t ended = ::waitpid(-1, &status, WNOHANG);
            if (ended < 0 && errno == ECHILD) {
                endAs(programStatus); // the whole tree has ended
            }
            if (ended <= 0) {
                break;
            }
            if (ended == program) {
                programStatus = status;
            }
        }
    }
}

// In the forked watcher: a session of its own, reaper of the program's tree; spawns the program
// and waits for all of it. A program that cannot start ends with code 127 and says why in its
// output, as a shell would.
[[noreturn]] void runWatcher(const Records::StartRequest &request, int output, char **envp)
{
    ::setsid();
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    ::signal(SIGTERM, SIG_DFL);
    ::signal(SIGUSR2, SIG_DFL);
    sigset_t handled;
    sigemptyset(&handled);
    sigaddset(&handled, SIGCHLD);
    sigaddset(&handled, SIGTERM);
    sigaddset(&handled, SIGUSR2);
    ::sigprocmask(SIG_BLOCK, &handled, nullptr);

    std::vector<char *> argv;
    for (const std::string &word : request.arguments) {
        argv.push_back(const_cast<char *>(word.c_str()));
    }
    argv.push_back(nullptr);
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_t actions;
    posix_spawnattr_init(&attributes);
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawnattr_setpgroup(&attributes, 0);
    sigset_t mask;
    sigemptyset(&mask);
    posix_spawnattr_setsigmask(&attributes, &mask);
    sigfillset(&mask);
    posix_spawnattr_setsigdefault(&attributes, &mask);
    // It reads nothing; its output goes to the keeper, never to Fenlow's terminal or a file.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, output, 1);
    posix_spawn_file_actions_adddup2(&actions, output, 2);
    posix_spawn_file_actions_addchdir_np(&actions, request.workingFolder.c_str());
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    pid_t pid = 0;
    const int error = ::posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), envp);
    if (error != 0) {
        [[maybe_unused]] const bool told
            = writeAll(output, "fenlow-keeper: " + request.arguments.front() + ": " + std::strerror(error) + "\n");
        ::_exit(127);
    }
    ::close(output);
    watch(pid, handled);
}

// The inherited environment, less the names given, then the given ones.
std::vector<char *> environmentFor(const Records::StartRequest &request)
{
    std::vector<char *> envp;
    for (char **entry = environ; *entry; ++entry) {
        const bool replaced
            = std::any_of(request.environment.begin(), request.environment.end(), [&](const std::string &variable) {
                  const std::size_t equals = variable.find('=');
                  const std::size_t nameLength = equals == std::string::npos ? variable.size() : equals + 1;
                  return std::strncmp(*entry, variable.c_str(), nameLength) == 0;
              });
        if (!replaced) {
            envp.push_back(*entry);
        }
    }
    for (const std::string &variable : request.environment) {
        envp.push_back(const_cast<char *>(variable.c_str()));
    }
    envp.push_back(nullptr);
    return envp;
}

// A watcher made before it is needed: it waits for its one request, and ends without one.
[[noreturn]] void runSpare(int control, int output)
{
    std::string bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(control, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0 || bytes.size() > Records::HeaderSize + Records::LargestBody) {
            break;
        }
        bytes.append(buffer, std::size_t(got));
    }
    ::close(control);
    const Records::Record record = Records::readRecord(bytes.data(), bytes.size());
    const std::optional<Records::StartRequest> request = Records::decodeStartRequest(record);
    if (!request || record.size != bytes.size()) {
        ::_exit(0);
    }
    std::vector<char *> envp = environmentFor(*request);
    runWatcher(*request, output, envp.data());
}

// ---- The keeper.

struct Program {
    std::int64_t id = 0;
    pid_t pid = 0; // its watcher, which stands for the start
    std::int64_t startedAt = 0;
    bool timedOut = false;
    int output = -1; // the read end of its output
    Records::OutputKeeper kept;
};

class Keeper {
public:
    int run();

private:
    void receive();
    void start(const Records::StartRequest &request);
    void readOutput(Program &program);
    void reap();
    void ended(pid_t watcher, int status);
    void enforceDeadlines();
    bool writeEnd(std::int64_t id, const std::string &record);
    void retryEnds();
    int pollTimeout() const;
    void send(std::string message);
    void flush();
    bool makeSpare();
    void dismissSpare();

    struct Spare {
        pid_t pid = 0;
        int control = -1; // where its request is written
        int output = -1; // the read end of its program's output
    };
    Spare m_spare;

    int m_socket = SocketDescriptor;
    int m_folder = FolderDescriptor;
    int m_ends = -1;
    int m_signals = -1;
    int m_startedLog = -1;
    std::vector<char> m_message = std::vector<char>(Records::HeaderSize + Records::LargestBody);
    std::map<pid_t, Program> m_programs; // by the watcher's pid
    // When each program with a time limit is sent SIGTERM, and then SIGKILL.
    std::multimap<std::int64_t, pid_t> m_deadlines;
    std::map<std::int64_t, std::string> m_unwritten; // ends whose file could not be written yet
    std::int64_t m_retryAt = 0;
    std::deque<std::string> m_outbox; // messages Fenlow has had no room for yet
};

int Keeper::run()
{
    ::fcntl(m_socket, F_SETFD, FD_CLOEXEC);
    ::fcntl(m_folder, F_SETFD, FD_CLOEXEC);
    if (PrivateFiles::check(m_folder, true) != PrivateFiles::Refusal::None) {
        return 2;
    }
    // Our own lock says that the keeper lives; the kernel drops it however the keeper ends.
    const int lock = PrivateFiles::openFile(m_folder, "keeper", O_RDWR | O_CREAT);
    struct flock whole { };
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    if (lock < 0 || ::fcntl(lock, F_OFD_SETLK, &whole) != 0) {
        return 2;
    }
    m_startedLog = PrivateFiles::openFile(m_folder, "started", O_WRONLY | O_CREAT | O_APPEND);
    m_ends = PrivateFiles::openFolder(m_folder, "ends", true);
    if (m_startedLog < 0 || m_ends < 0) {
        return 2;
    }
    // Asked to stop with Fenlow (a terminal's ^C, a service stopping), the keeper still waits
    // for its programs, which are told the same; it ends with the last of them.
    ::signal(SIGINT, SIG_IGN);
    ::signal(SIGHUP, SIG_IGN);
    ::signal(SIGTERM, SIG_IGN);
    ::signal(SIGPIPE, SIG_IGN);
    sigset_t children;
    sigemptyset(&children);
    sigaddset(&children, SIGCHLD);
    ::sigprocmask(SIG_BLOCK, &children, nullptr);
    m_signals = ::signalfd(-1, &children, SFD_CLOEXEC | SFD_NONBLOCK);
    ::fcntl(m_socket, F_SETFL, ::fcntl(m_socket, F_GETFL) | O_NONBLOCK);

    std::vector<pollfd> watched;
    std::vector<pid_t> outputOf;
    while (m_socket >= 0 || !m_programs.empty() || !m_unwritten.empty()) {
        watched.assign({{m_signals, POLLIN, 0}, {m_socket, short(m_outbox.empty() ? POLLIN : POLLIN | POLLOUT), 0}});
        outputOf.clear();
        for (const auto &[watcher, program] : m_programs) {
            if (program.output >= 0) {
                watched.push_back({program.output, POLLIN, 0});
                outputOf.push_back(watcher);
            }
        }
        const int ready = ::poll(watched.data(), watched.size(), pollTimeout());
        if (ready < 0 && errno != EINTR) {
            return 2;
        }
        for (std::size_t i = 0; i < outputOf.size(); ++i) {
            if (watched[2 + i].revents != 0) {
                const auto found = m_programs.find(outputOf[i]);
                if (found != m_programs.end()) {
                    readOutput(found->second);
                }
            }
        }
        if (watched[0].revents != 0) {
            signalfd_siginfo info{};
            while (::read(m_signals, &info, sizeof info) > 0) { }
            reap();
        }
        if (m_socket >= 0 && (watched[1].revents & POLLOUT) != 0) {
            flush();
        }
        if (m_socket >= 0 && (watched[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            receive();
        }
        enforceDeadlines();
        retryEnds();
    }
    return 0;
}

void Keeper::receive()
{
    for (;;) {
        const ssize_t length = ::recv(m_socket, m_message.data(), m_message.size(), MSG_DONTWAIT);
        if (length < 0 && errno == EINTR) {
            continue;
        }
        if (length < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return;
        }
        if (length <= 0) {
            ::close(m_socket); // Fenlow has ended: the programs are still ours to wait for
            m_socket = -1;
            m_outbox.clear();
            dismissSpare();
            return;
        }
        const Records::Record record = Records::readRecord(m_message.data(), std::size_t(length));
        const std::optional<Records::StartRequest> request = Records::decodeStartRequest(record);
        if (!request || record.size != std::size_t(length)) {
            send(Records::encode(Records::NotStarted{0, EPROTO})); // never guessed at
            continue;
        }
        start(*request);
    }
}

void Keeper::start(const Records::StartRequest &request)
{
    // Past its deadline Fenlow no longer waits for this answer and starts the program elsewhere.
    if (monotonicMs() > request.deadlineMs) {
        send(Records::encode(Records::NotStarted{request.id, ETIMEDOUT}));
        return;
    }
    if (request.arguments.empty() || request.arguments.front().empty()) {
        send(Records::encode(Records::NotStarted{request.id, EINVAL}));
        return;
    }
    // A watcher made beforehand takes the request, so that the answer never waits for a fork.
    if (m_spare.pid <= 0 && !makeSpare()) {
        send(Records::encode(Records::NotStarted{request.id, errno}));
        return;
    }
    const Spare taken = std::exchange(m_spare, Spare{});
    const bool handed = writeAll(taken.control, Records::encode(request));
    ::close(taken.control);
    if (!handed) {
        ::close(taken.output);
        send(Records::encode(Records::NotStarted{request.id, EPIPE}));
        return; // the watcher ends without starting anything, and is reaped as a stranger
    }
    // The start's process is its watcher, which leads the program's session: signalled, it
    // passes the signal on to all of the program's tree, and it ends as the program ended.
    const pid_t watcher = taken.pid;
    const std::int64_t answer = watcher;
    ::fcntl(taken.output, F_SETFL, O_NONBLOCK);
    const std::int64_t now = monotonicMs();
    Program &program = m_programs[watcher];
    program.id = request.id;
    program.pid = pid_t(answer);
    program.startedAt = now;
    program.output = taken.output;
    if (request.timeoutSeconds > 0) {
        m_deadlines.emplace(now + std::int64_t(request.timeoutSeconds) * 1000, watcher);
    }
    // Recorded as it happens: a later Fenlow must never start this one again.
    const std::string started = Records::encode(Records::Started{request.id, answer});
    [[maybe_unused]] const bool logged = writeAll(m_startedLog, started);
    send(started);
    makeSpare(); // while Fenlow moves its next file
}

bool Keeper::makeSpare()
{
    int output[2];
    int control[2];
    if (::pipe2(output, O_CLOEXEC) != 0) {
        return false;
    }
    if (::pipe2(control, O_CLOEXEC) != 0) {
        ::close(output[0]);
        ::close(output[1]);
        return false;
    }
    const pid_t watcher = ::fork();
    if (watcher == 0) {
        // Nothing of the keeper's: its lock, socket and the other programs' output stay its own.
        const int low = std::min(output[1], control[0]);
        const int high = std::max(output[1], control[0]);
        ::close_range(3, unsigned(low - 1), 0);
        ::close_range(unsigned(low + 1), unsigned(high - 1), 0);
        ::close_range(unsigned(high + 1), ~0U, 0);
        runSpare(control[0], output[1]);
    }
    const int error = errno;
    ::close(output[1]);
    ::close(control[0]);
    if (watcher < 0) {
        ::close(output[0]);
        ::close(control[1]);
        errno = error;
        return false;
    }
    m_spare = {watcher, control[1], output[0]};
    return true;
}

void Keeper::dismissSpare()
{
    if (m_spare.pid > 0) {
        ::close(m_spare.control); // it reads no request, and ends
        ::close(m_spare.output);
        m_spare = {};
    }
}

void Keeper::readOutput(Program &program)
{
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(program.output, buffer, sizeof buffer);
        if (got > 0) {
            program.kept.add(buffer, std::size_t(got));
            continue;
        }
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
            ::close(program.output); // nobody writes to it any more
            program.output = -1;
        }
        return;
    }
}

void Keeper::reap()
{
    // Only those that have ended are looked at, however many still run.
    for (;;) {
        int status = 0;
        const pid_t pid = ::waitpid(-1, &status, WNOHANG);
        if (pid <= 0) {
            return;
        }
        ended(pid, status);
    }
}

void Keeper::ended(pid_t watcher, int status)
{
    const auto found = m_programs.find(watcher);
    if (found == m_programs.end()) {
        return;
    }
    Program &program = found->second;
    if (program.output >= 0) {
        readOutput(program); // what is left in the pipe
        if (program.output >= 0) {
            ::close(program.output);
        }
    }
    Records::Ended end;
    end.id = program.id;
    end.pid = program.pid;
    if (WIFEXITED(status)) {
        end.exitCode = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        end.signal = WTERMSIG(status);
    }
    end.timedOut = program.timedOut ? 1 : 0;
    end.milliseconds = monotonicMs() - program.startedAt;
    end.endedAtMs = wallMs();
    end.output = program.kept.kept();
    m_programs.erase(found);
    std::string record = Records::encode(end);
    if (!writeEnd(end.id, record)) {
        m_unwritten[end.id] = record; // tried again until it is written: never dropped
    }
    send(std::move(record));
}

bool Keeper::writeEnd(std::int64_t id, const std::string &record)
{
    const std::string name = std::to_string(id);
    const std::string writing = name + ".new";
    const int file = PrivateFiles::openFile(m_ends, writing.c_str(), O_WRONLY | O_CREAT | O_TRUNC);
    if (file < 0) {
        return false;
    }
    const bool whole = writeAll(file, record);
    ::close(file);
    if (!whole || ::renameat(m_ends, writing.c_str(), m_ends, name.c_str()) != 0) {
        ::unlinkat(m_ends, writing.c_str(), 0);
        return false;
    }
    return true;
}

void Keeper::retryEnds()
{
    if (m_unwritten.empty() || monotonicMs() < m_retryAt) {
        return;
    }
    for (auto it = m_unwritten.begin(); it != m_unwritten.end();) {
        it = writeEnd(it->first, it->second) ? m_unwritten.erase(it) : std::next(it);
    }
    m_retryAt = monotonicMs() + RetryMilliseconds;
}

void Keeper::enforceDeadlines()
{
    const std::int64_t now = monotonicMs();
    while (!m_deadlines.empty() && m_deadlines.begin()->first <= now) {
        const pid_t watcher = m_deadlines.begin()->second;
        m_deadlines.erase(m_deadlines.begin());
        const auto found = m_programs.find(watcher);
        if (found == m_programs.end()) {
            continue; // ended in time
        }
        // The watcher tells the program and everything it started; SIGKILL follows, again and
        // again, until all of it has ended.
        if (!found->second.timedOut) {
            found->second.timedOut = true;
            ::kill(watcher, SIGTERM);
        } else {
            ::kill(watcher, SIGUSR2);
        }
        m_deadlines.emplace(now + KillAfterSeconds * 1000, watcher);
    }
}

int Keeper::pollTimeout() const
{
    std::int64_t wait = 60000;
    if (!m_deadlines.empty()) {
        wait = std::min(wait, m_deadlines.begin()->first - monotonicMs());
    }
    if (!m_unwritten.empty()) {
        wait = std::min<std::int64_t>(wait, RetryMilliseconds);
    }
    return int(std::clamp<std::int64_t>(wait, 0, 60000));
}

void Keeper::send(std::string message)
{
    if (m_socket < 0) {
        return; // Fenlow has ended: the end files are the record
    }
    // Never waits for Fenlow: what it has no room for now goes when it has.
    m_outbox.push_back(std::move(message));
    flush();
}

void Keeper::flush()
{
    while (m_socket >= 0 && !m_outbox.empty()) {
        const std::string &message = m_outbox.front();
        if (::send(m_socket, message.data(), message.size(), MSG_NOSIGNAL | MSG_DONTWAIT) >= 0) {
            m_outbox.pop_front();
            continue;
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != ENOBUFS) {
            ::close(m_socket);
            m_socket = -1;
            m_outbox.clear();
            dismissSpare();
        }
        return;
    }
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc != 1 || ::fcntl(SocketDescriptor, F_GETFD) < 0 || ::fcntl(FolderDescriptor, F_GETFD) < 0) {
        std::fprintf(stderr, "fenlow-keeper: started by Fenlow only\n");
        return 2;
    }
    (void)argv;
    // Why a program could not start is written in the operator's language.
    std::setlocale(LC_ALL, "");
    // Fenlow waits for this first process only; the keeper lives on in its child, which the
    // system takes over, so Fenlow never has to wait for it again.
    const pid_t child = ::fork();
    if (child < 0) {
        return 2;
    }
    if (child > 0) {
        ::_exit(0);
    }
    return Keeper().run();
}
