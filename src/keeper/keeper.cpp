// fenlow-keeper: starts the programs of one Fenlow process and waits for each of them, so that
// every program's end is known, also after the Fenlow process that asked for it has ended.
// Fenlow starts one keeper when it first starts a program, with the keeper's folder as its only
// argument and its end of a socket as descriptor 3. The keeper ends when Fenlow has closed the
// socket and the last of its programs has ended. It has no Qt, so that it costs little.

#include "keeper/keeperprotocol.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

extern char **environ;

namespace {

using namespace KeeperProtocol;

std::int64_t nowMilliseconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return std::int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

struct Program {
    std::int64_t id = 0;
    std::int64_t startedAt = 0;
    bool timedOut = false;
};

class Keeper {
public:
    explicit Keeper(std::string folder)
        : m_folder(std::move(folder))
    {
    }
    int run();

private:
    void receive();
    void start(const StartRequest &request, const char *text, std::size_t length);
    void reap();
    void ended(pid_t pid, int status);
    void enforceDeadlines();
    int pollTimeout() const;
    void send(const void *data, std::size_t length);
    [[nodiscard]] std::string path(const char *part, std::int64_t id) const
    {
        return m_folder + '/' + part + '/' + std::to_string(id);
    }

    std::string m_folder;
    int m_socket = SocketDescriptor;
    int m_signals = -1;
    int m_startedLog = -1;
    std::vector<char> m_message = std::vector<char>(256 * 1024); // one request at a time
    std::unordered_map<pid_t, Program> m_programs;
    // When each program with a time limit is sent SIGTERM, and then SIGKILL.
    std::multimap<std::int64_t, pid_t> m_deadlines;
};

int Keeper::run()
{
    // Our own lock says that the keeper lives; the kernel drops it however the keeper ends.
    const int lock = ::open((m_folder + "/keeper").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    struct flock whole { };
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    if (lock < 0 || ::fcntl(lock, F_OFD_SETLK, &whole) != 0) {
        return 2;
    }
    m_startedLog = ::open((m_folder + "/started").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (m_startedLog < 0) {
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
    ::fcntl(m_socket, F_SETFD, FD_CLOEXEC);

    while (m_socket >= 0 || !m_programs.empty()) {
        pollfd watched[2] = {{m_signals, POLLIN, 0}, {m_socket, POLLIN, 0}};
        const int ready = ::poll(watched, m_socket >= 0 ? 2 : 1, pollTimeout());
        if (ready < 0 && errno != EINTR) {
            return 2;
        }
        if (watched[0].revents != 0) {
            signalfd_siginfo info{};
            while (::read(m_signals, &info, sizeof info) > 0) { }
            reap();
        }
        if (m_socket >= 0 && watched[1].revents != 0) {
            receive();
        }
        enforceDeadlines();
    }
    return 0;
}

void Keeper::receive()
{
    std::vector<char> &message = m_message;
    const ssize_t length = ::recv(m_socket, message.data(), message.size(), MSG_DONTWAIT);
    if (length < 0 && (errno == EAGAIN || errno == EINTR)) {
        return;
    }
    if (length <= 0) {
        ::close(m_socket); // Fenlow has ended; the programs are still ours to wait for
        m_socket = -1;
        return;
    }
    if (std::size_t(length) < sizeof(StartRequest)) {
        return;
    }
    StartRequest request;
    std::memcpy(&request, message.data(), sizeof request);
    start(request, message.data() + sizeof request, std::size_t(length) - sizeof request);
}

void Keeper::start(const StartRequest &request, const char *text, std::size_t length)
{
    // The texts: the working folder, argc words, envc variables, each ending in a NUL.
    std::vector<const char *> texts;
    for (std::size_t at = 0; at < length;) {
        const char *end = static_cast<const char *>(std::memchr(text + at, '\0', length - at));
        if (!end) {
            break;
        }
        texts.push_back(text + at);
        at = std::size_t(end - text) + 1;
    }
    Reply reply;
    reply.id = request.id;
    if (request.argc < 1 || request.envc < 0 || texts.size() != std::size_t(1 + request.argc + request.envc)) {
        reply.kind = ReplyKind::NotStarted;
        reply.error = EINVAL;
        send(&reply, sizeof reply);
        return;
    }
    std::vector<char *> argv;
    for (int i = 0; i < request.argc; ++i) {
        argv.push_back(const_cast<char *>(texts[std::size_t(1 + i)]));
    }
    argv.push_back(nullptr);
    // The inherited environment, less the names given, then the given ones.
    std::vector<char *> added;
    for (int i = 0; i < request.envc; ++i) {
        added.push_back(const_cast<char *>(texts[std::size_t(1 + request.argc + i)]));
    }
    std::vector<char *> envp;
    for (char **entry = environ; *entry; ++entry) {
        const bool replaced = std::any_of(added.begin(), added.end(), [&](const char *variable) {
            const char *equals = std::strchr(variable, '=');
            const std::size_t nameLength = equals ? std::size_t(equals - variable) + 1 : std::strlen(variable);
            return std::strncmp(*entry, variable, nameLength) == 0;
        });
        if (!replaced) {
            envp.push_back(*entry);
        }
    }
    envp.insert(envp.end(), added.begin(), added.end());
    envp.push_back(nullptr);

    // Its output goes to a file of its own, never to Fenlow's terminal; it reads nothing.
    const std::string output = path("out", request.id);
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_t actions;
    posix_spawnattr_init(&attributes);
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    sigset_t mask;
    sigemptyset(&mask);
    posix_spawnattr_setsigmask(&attributes, &mask);
    sigfillset(&mask);
    posix_spawnattr_setsigdefault(&attributes, &mask);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addchdir_np(&actions, texts[0]);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    pid_t pid = 0;
    const int error = ::posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (error != 0) {
        ::unlink(output.c_str());
        reply.kind = ReplyKind::NotStarted;
        reply.error = error;
        send(&reply, sizeof reply);
        return;
    }
    const std::int64_t now = nowMilliseconds();
    m_programs[pid] = Program{request.id, now, false};
    if (request.timeoutSeconds > 0) {
        m_deadlines.emplace(now + std::int64_t(request.timeoutSeconds) * 1000, pid);
    }
    // Recorded as it happens: a later Fenlow must never start this one again.
    char line[64];
    const int lineLength = std::snprintf(line, sizeof line, "%lld %lld\n", static_cast<long long>(request.id),
                                         static_cast<long long>(pid));
    [[maybe_unused]] const ssize_t written = ::write(m_startedLog, line, std::size_t(lineLength));
    reply.kind = ReplyKind::Started;
    reply.pid = pid;
    send(&reply, sizeof reply);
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

void Keeper::ended(pid_t pid, int status)
{
    const auto found = m_programs.find(pid);
    if (found == m_programs.end()) {
        return;
    }
    const Program program = found->second;
    m_programs.erase(found);
    Reply reply;
    reply.kind = ReplyKind::Ended;
    reply.id = program.id;
    reply.pid = pid;
    reply.waitStatus = status;
    reply.timedOut = program.timedOut ? 1 : 0;
    reply.milliseconds = nowMilliseconds() - program.startedAt;
    timespec wall{};
    clock_gettime(CLOCK_REALTIME, &wall);
    reply.endedAt = std::int64_t(wall.tv_sec) * 1000 + wall.tv_nsec / 1000000;

    // The record: the end, then the last of the output; the output file goes.
    std::vector<char> record(sizeof reply + OutputKept);
    std::size_t recordLength = sizeof reply;
    const std::string output = path("out", program.id);
    const int outputFile = ::open(output.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (outputFile >= 0) {
        struct stat status { };
        if (::fstat(outputFile, &status) == 0) {
            const off_t from = std::max<off_t>(0, status.st_size - OutputKept);
            const ssize_t got = ::pread(outputFile, record.data() + sizeof reply, OutputKept, from);
            recordLength += std::size_t(std::max<ssize_t>(0, got));
        }
        ::close(outputFile);
    }
    std::memcpy(record.data(), &reply, sizeof reply);
    const std::string endPath = path("ends", program.id);
    const std::string writing = endPath + ".new";
    const int endFile = ::open(writing.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (endFile >= 0) {
        const bool whole = ::write(endFile, record.data(), recordLength) == ssize_t(recordLength);
        ::close(endFile);
        if (whole) {
            ::rename(writing.c_str(), endPath.c_str());
        }
    }
    ::unlink(output.c_str());
    send(record.data(), recordLength);
}

void Keeper::enforceDeadlines()
{
    const std::int64_t now = nowMilliseconds();
    while (!m_deadlines.empty() && m_deadlines.begin()->first <= now) {
        const pid_t pid = m_deadlines.begin()->second;
        m_deadlines.erase(m_deadlines.begin());
        const auto found = m_programs.find(pid);
        if (found == m_programs.end()) {
            continue; // ended in time
        }
        // The program leads a session of its own: whatever it started is told too.
        if (!found->second.timedOut) {
            found->second.timedOut = true;
            ::kill(-pid, SIGTERM);
            m_deadlines.emplace(now + KillAfterSeconds * 1000, pid);
        } else {
            ::kill(-pid, SIGKILL);
        }
    }
}

int Keeper::pollTimeout() const
{
    if (m_deadlines.empty()) {
        return -1;
    }
    return int(std::clamp<std::int64_t>(m_deadlines.begin()->first - nowMilliseconds(), 0, 60000));
}

void Keeper::send(const void *data, std::size_t length)
{
    if (m_socket < 0) {
        return; // Fenlow has ended: the end files are the record
    }
    while (::send(m_socket, data, length, MSG_NOSIGNAL) < 0) {
        if (errno == EINTR) {
            continue;
        }
        if (errno == EAGAIN || errno == ENOBUFS) {
            // Fenlow reads its ends once a second; wait for room rather than lose one.
            pollfd room{m_socket, POLLOUT, 0};
            ::poll(&room, 1, 1000);
            continue;
        }
        ::close(m_socket);
        m_socket = -1;
        return;
    }
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc != 2) {
        std::fprintf(stderr, "fenlow-keeper: started by Fenlow only\n");
        return 2;
    }
    // Fenlow waits for this first process only; the keeper lives on in its child, which the
    // system takes over, so Fenlow never has to wait for it again.
    const pid_t child = ::fork();
    if (child < 0) {
        return 2;
    }
    if (child > 0) {
        ::_exit(0);
    }
    return Keeper(argv[1]).run();
}
