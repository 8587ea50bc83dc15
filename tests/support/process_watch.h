// POSIX only. Holding child processes until the test lets them all go at
// once, and seeing which system call a child sleeps in, so that a test can
// act exactly when a child is where it must be, without guessing a delay.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "child_process.h"

namespace testsupport {

// A pipe that children block on, reading. Open() closes the only write end,
// so every child blocked on it sees the end of the pipe at the same moment.
class StartGate {
 public:
  StartGate();
  StartGate(const StartGate&) = delete;
  StartGate& operator=(const StartGate&) = delete;
  ~StartGate();

  bool Made() const { return readFd_ >= 0; }
  // What a child is given on its command line to wait at this gate.
  std::string Token() const;
  // The descriptor a waiting child blocks in read() on.
  int ReadFd() const { return readFd_; }
  void Open();

 private:
  int readFd_ = -1;
  int writeFd_ = -1;
};

// In the child: blocks until the gate named by `token` opens. False when the
// token names no gate.
bool PassGate(const char* token);

// The system call a process sleeps in: its number and six arguments.
struct BlockedCall {
  long number = -1;
  std::array<std::uint64_t, 6> arguments{};
};

// True, with the call, when the process is blocked inside a system call now.
bool BlockedCallOf(int pid, BlockedCall* call);

// Waits until the process sleeps in a call for which `matches` holds, or
// timeoutMs passes.
template <typename Matches>
bool AwaitBlockedCall(int pid, Matches matches, std::uint32_t timeoutMs) {
  const std::int64_t deadline = MonotonicMs() + timeoutMs;
  do {
    BlockedCall call;
    if (BlockedCallOf(pid, &call) && matches(call)) return true;
    SleepMs(1);
  } while (MonotonicMs() < deadline);
  return false;
}

// The file mapped at that address in the process ("/dev/shm/E3146", say),
// or "" when none is.
std::string MappedFileAt(int pid, std::uint64_t address);

// A read() of that descriptor: a child waiting at a gate.
bool IsReadOf(const BlockedCall& call, int fd);
// A futex wait between processes (not marked private to one process): a
// process asleep on a named semaphore.
bool IsSharedFutexWait(const BlockedCall& call);
// Such a wait on the object of that name, which the process has mapped.
bool IsSharedFutexWaitOn(int pid, const BlockedCall& call, const char* objectName);

// Processor time (user and system) that process `pid` used so far, in ms;
// -1 when /proc does not tell.
std::int64_t ProcessorTimeMs(int pid);

}  // namespace testsupport
