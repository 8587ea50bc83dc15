// Runs the real programs (native, or Windows ones under Wine) as processes
// for process-level tests, with their standard output and standard error
// captured apart. POSIX only: the harness runs on Linux.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

struct ProgramResult {
  int exitCode = -1;  // 128 + signal when killed by one; -1 when it had to be killed
  bool timedOut = false;
  std::string out;
  std::string err;
};

// How a started program is scheduled. Timed: the program keeps a time limit
// of its own (the server's 50 ms read, the emulator's answers), so it runs
// under a real-time policy where the test may give one (as root): then no
// ordinary work on a loaded machine can keep it off a CPU for longer than
// that limit. Where the policy is refused, it runs as a normal program.
enum class Scheduling { Normal, Timed };

// A program running in the background, its output collected as it comes.
class Program {
 public:
  Program() = default;
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;
  ~Program();  // kills the program if it still runs

  // argv[0] is the path of the program. `environment` entries ("NAME=value")
  // are added to the test's own environment. Standard input is a pipe that
  // stays open until CloseInput().
  bool Start(const std::vector<std::string>& argv,
             const std::vector<std::string>& environment = {},
             Scheduling scheduling = Scheduling::Normal);
  // Collects output until `text` shows on standard output (or standard error
  // when fromErr), the program ends, or timeoutMs passes.
  bool WaitForOutput(const std::string& text, std::uint32_t timeoutMs, bool fromErr = false);
  // Waits for the end; kills the program (SIGKILL) when it outlives timeoutMs.
  ProgramResult Wait(std::uint32_t timeoutMs);
  void Signal(int signalNumber);
  void CloseInput();
  bool Running();
  pid_t Pid() const { return pid_; }
  const std::string& Out() const { return out_; }
  const std::string& Err() const { return err_; }

 private:
  void Collect(int timeoutMs);
  pid_t pid_ = -1;
  int inFd_ = -1;
  int outFd_ = -1;
  int errFd_ = -1;
  int status_ = 0;
  bool exited_ = false;
  std::string out_;
  std::string err_;
};

// Runs a program to its end (stdin closed at once).
ProgramResult RunProgram(const std::vector<std::string>& argv, std::uint32_t timeoutMs = 30000,
                         const std::vector<std::string>& environment = {});

}  // namespace testsupport
