/*
 * Wraps the test support library for the suites: paths and repeat counts come from the environment
 * with fallbacks, and argument lists are built here before a process is started.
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
  // A variable set to an empty string counts as unset, so the path built in at compile time
  // applies.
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
  // Each element becomes one raw byte, so 65 is sent as "A"; a 0 would end the argument early.
  for (int element : request) message += static_cast<char>(element);
  return message;
}

bool StartChildRole(testsupport::Program& child, const std::vector<std::string>& roleArgs) {
  std::vector<std::string> argv = {testsupport::SelfPath(), "--child"};
  argv.insert(argv.end(), roleArgs.begin(), roleArgs.end());
  return child.Start(argv);
}

int StepRepeats() {
  const char* text = std::getenv("VANTRIX_STEP_REPEAT");
  const int repeats = text ? std::atoi(text) : 2;
  // Text that is no number parses as 0, so "abc", "0" and "-3" all give one run, never none.
  return repeats > 0 ? repeats : 1;
}

std::int64_t NowMs() { return testsupport::MonotonicMs(); }

void SleepMs(std::uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace robusttest
