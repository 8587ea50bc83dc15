// The programs the soak starts (the emulator, the server, the sessions) as
// processes with their output read line by line, and what /proc tells of
// them. Knows nothing of what the lines mean: counting belongs to the tally.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace soak {

std::int64_t NowMs();
void SleepMs(int ms);

// A started program with its output read line by line as it comes.
struct Process {
  pid_t pid = -1;
  pid_t windowsPid = -1;  // under Wine: the Windows process apart from `pid`
  int outFd = -1;
  int errFd = -1;
  std::string outPending, errPending;
  std::string outTail;  // the last few kB of standard output
  std::vector<std::string> errLines;
  int exitStatus = -1;

  bool Start(const std::vector<std::string>& argv);
  // Reads what is there; complete standard output lines go to `lines`
  // (and to outTail).
  void Drain(std::vector<std::string>* lines);
  bool Running();
  void Kill(int signalNumber);
  pid_t Measured() const { return windowsPid > 0 ? windowsPid : pid; }
  // Waits for the end, killing it after timeoutMs; the exit status.
  int Reap(int timeoutMs);
};

// Under Wine the program started (wine, then start.exe) is not the Windows
// process itself, which runs apart with its Windows path as argument 0:
// found here by that path and, when given, another argument it was given.
pid_t FindWindowsProcess(const std::string& unixPath, const std::string& argument);

// Memory and descriptors of a process, from /proc. Descriptors on a
// terminal (the server's port) are counted apart: a port that failed is
// closed until it is opened again, so its descriptor comes and goes.
struct Usage {
  long rssKb = -1;
  int fds = -1;        // on anything but a terminal
  int terminals = -1;  // on a terminal
};
Usage Measure(pid_t pid);

// The names in /dev/shm, sorted.
std::vector<std::string> ShmEntries();

}  // namespace soak
