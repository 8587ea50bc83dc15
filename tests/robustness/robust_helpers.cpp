/*
 * Runs the client and this program's own child roles as processes, and reads the clock and CPU
 * times. Both starts put the program's path first in an argument vector and pass it to
 * testsupport; RunClient hands back a result, StartChildRole leaves the child in the caller's
 * Program.
 */
#include "robust_helpers.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "child_process.h"

#ifndef VANTRIX_CLIENT_PATH
#define VANTRIX_CLIENT_PATH ""
#endif

namespace robusttest {

std::string ClientPath() {
  const char* path = std::getenv("VANTRIX_CLIENT");
  // A variable that is set but empty counts as unset, so the compiled-in path is used.
  return (path && *path) ? path : VANTRIX_CLIENT_PATH;
}

testsupport::ProgramResult RunClient(const std::vector<std::string>& args,
                                     std::uint32_t timeoutMs) {
  std::vector<std::string> argv = {ClientPath()};
  argv.insert(argv.end(), args.begin(), args.end());
  return testsupport::RunProgram(argv, timeoutMs);
}

std::vector<std::string> NoiseOnlyAnswer() {
  return {"--pace", "--noise", "10000", "--partial", "0", "--fault-frames", "1"};
}

std::string MessageArgument(const std::vector<int>& request) {
  std::string message = "-S=";
  // A 0 element would end the argument early once it is passed as a C string; {72, 105} gives
  // -S=Hi.
  for (int element : request) message += static_cast<char>(element);
  return message;
}

bool StartChildRole(testsupport::Program& child, const std::vector<std::string>& roleArgs) {
  std::vector<std::string> argv = {testsupport::SelfPath(), "--child"};
  argv.insert(argv.end(), roleArgs.begin(), roleArgs.end());
  return child.Start(argv);
}

std::int64_t CpuTimeMs(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // Fields after the command name, which is in parentheses and may hold spaces.
  const std::size_t close = text.rfind(')');
  // For a process that is gone the file does not open, the text stays empty and no parenthesis is
  // found.
  if (close == std::string::npos) return -1;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  long long utime = -1, stime = -1;
  // state is field 3; utime and stime are fields 14 and 15.
  for (int index = 3; index <= 15 && fields >> field; ++index) {
    if (index == 14) utime = std::atoll(field.c_str());
    if (index == 15) stime = std::atoll(field.c_str());
  }
  if (utime < 0 || stime < 0) return -1;
  const long ticks = sysconf(_SC_CLK_TCK);
  // Multiplying before dividing keeps the precision: at 100 ticks per second, 12 + 3 ticks give
  // 150 ms.
  return (utime + stime) * 1000 / (ticks > 0 ? ticks : 100);
}

std::int64_t NowMs() { return testsupport::MonotonicMs(); }

void SleepMs(std::uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace robusttest
