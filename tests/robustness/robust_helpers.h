// Helpers of the robustness suites: the real client as a process, the
// server's dumps read back, this program's child roles, process figures.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "program.h"

namespace robusttest {

// The longest exchange the server can be in: a long answer announcing 255
// tail bytes that never come is 1 + 257 reads of at most 50 ms each, about
// 12.9 s. Any exchange still open after this bound hangs.
constexpr std::uint32_t kExchangeBoundMs = 20000;
constexpr std::uint32_t kStartMs = 20000;

std::string ClientPath();
testsupport::ProgramResult RunClient(const std::vector<std::string>& args,
                                     std::uint32_t timeoutMs = kExchangeBoundMs);
// The same for runs back to back: waits on the pipes and the process
// without polling intervals, so that a run costs what the client costs.
// Safe to call from several threads.
testsupport::ProgramResult RunClientQuickly(const std::vector<std::string>& args);
// The message argument of the client for a request whose every element is
// a character code from 1 to 127: the client posts it unchanged.
std::string MessageArgument(const std::vector<int>& request);

const char kNotReady[] = "Server is not ready.\n";
const char kCleanExit[] = "\nClean exit.\n";
const char kStartClientFailed[] = "StartClient() failed.\n";
const char kStartupDone[] = "\nStartup done.\n";

// One dump of the server's console output.
struct Dump {
  enum Kind { Request, Reply, Notice } kind;
  int iteration;              // 0 for a notice
  std::vector<long> numbers;  // the list printed; empty for a notice
};
std::vector<Dump> ParseDumps(const std::string& serverOut);
// How many dumps of this kind.
std::size_t CountDumps(const std::vector<Dump>& dumps, Dump::Kind kind);

// This program started again in a child role (see main.cpp).
bool StartChildRole(testsupport::Program& child, const std::vector<std::string>& roleArgs);

// User plus system CPU time of a process, in ms; -1 when it cannot be read.
std::int64_t CpuTimeMs(pid_t pid);
std::int64_t NowMs();
void SleepMs(std::uint32_t ms);

}  // namespace robusttest
