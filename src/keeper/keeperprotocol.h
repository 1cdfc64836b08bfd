#pragma once

// What fenlow-keeper and the process that started it say to each other over their socket
// (SOCK_SEQPACKET: one message, one record), and what the keeper leaves in its folder for a
// later Fenlow when the one that started it has ended. No Qt: the keeper is a small program.
//
// The keeper's folder, starts/HOST~TOKEN/ under the program folder:
//   owner       locked by the Fenlow process while it lives (an OFD lock)
//   keeper      locked by the keeper while it lives
//   started     one line "ID PID\n" per program started, appended as it starts
//   out/ID      the program's standard output and error while it runs
//   ends/ID     an EndRecord and the last of its output, written when it has ended

#include <cstdint>

namespace KeeperProtocol {

constexpr int SocketDescriptor = 3; // where the keeper finds its end of the socket
constexpr int OutputKept = 4096; // the last bytes of a program's output kept with its end
constexpr int KillAfterSeconds = 10; // after SIGTERM, before SIGKILL, for a program past its time

// Fenlow -> keeper: start a program. Followed by the working folder, then argc words, then
// envc "NAME=VALUE" texts added to the environment, each ending in a NUL byte.
struct StartRequest {
    std::int64_t id = 0;
    std::int32_t timeoutSeconds = 0; // 0: none
    std::int32_t argc = 0;
    std::int32_t envc = 0;
};

enum class ReplyKind : std::int32_t { Started = 1, NotStarted = 2, Ended = 3 };

// Keeper -> Fenlow: Started and NotStarted answer each request, in order; Ended comes whenever
// a program has ended, followed by the last OutputKept bytes (at most) of its output.
struct Reply {
    ReplyKind kind = ReplyKind::Started;
    std::int32_t error = 0; // NotStarted: errno
    std::int64_t id = 0;
    std::int64_t pid = 0;
    std::int32_t waitStatus = 0; // Ended: as waitpid gave it
    std::int32_t timedOut = 0; // Ended: 1 when it was stopped for running past its time
    std::int64_t milliseconds = 0; // Ended: how long it ran
    std::int64_t endedAt = 0; // Ended: when, in milliseconds since the epoch
};

} // namespace KeeperProtocol
