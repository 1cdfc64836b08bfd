#pragma once

// How fenlow-keeper and the Fenlow process that started it meet, and what the keeper leaves in
// its folder for a later Fenlow when the one that started it has ended. The records themselves
// are in keeperrecords.h. No Qt: the keeper is a small program.
//
// A Fenlow process's folder of starts, FenlowStarts/HOST~TOKEN/ under the program folder, made by
// Fenlow's user with mode 0700 (and everything in it 0600/0700):
//   owner       locked by the Fenlow process while it lives (an OFD lock)
//   placed      Placed records: what each start's file is in the work folder, noted before the
//               rename that put it there
//   kN/         the folder of the Nth keeper of that process (a keeper that stopped answering is
//               replaced by the next one, which gets a folder of its own):
//     keeper    locked by the keeper while it lives
//     started   Started records, one per program started, appended as it starts
//     ends/ID   the Ended record of a program, written when its process tree has ended

namespace KeeperProtocol {

constexpr int SocketDescriptor = 3; // where the keeper finds its end of the socket
constexpr int FolderDescriptor = 4; // and its folder, checked and opened by Fenlow
constexpr int KillAfterSeconds = 10; // after SIGTERM, before SIGKILL, for a program past its time
constexpr int AnswerMilliseconds = 1500; // how long Fenlow waits for an answer to a start
constexpr int RetryMilliseconds = 1000; // how often the keeper tries again to write an end

} // namespace KeeperProtocol
