// Helpers of the robustness suites: the real client as a process, the
// server's dumps read back, this program's child roles, process figures.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "program.h"
#include "server_output.h"

namespace robusttest {

// The longest exchange the server can be in: a long answer of 124 data
// bytes that trickle in just within each read's 50 ms is 129 reads, about
// 6.5 s, and an answer that breaks off then is quarantined for 2 s at most.
// Any exchange still open after this bound hangs.
constexpr std::uint32_t kExchangeBoundMs = 20000;

// An answer that is noise alone, paced at line speed: 10000 bytes, about
// 870 ms. Its head makes a count above 124, and the server drops what the
// line brings while the noise lasts (and 1.1 s at least), which gives a
// test time to act
// inside an exchange: kInsideNoiseMs after the request dump. kNoiseOverMs
// later the noise is over.
std::vector<std::string> NoiseOnlyAnswer();
constexpr std::uint32_t kInsideNoiseMs = 100;
constexpr std::uint32_t kNoiseOverMs = 1500;
constexpr std::uint32_t kStartMs = 20000;

std::string ClientPath();
// Safe to call from several threads at once.
testsupport::ProgramResult RunClient(const std::vector<std::string>& args,
                                     std::uint32_t timeoutMs = kExchangeBoundMs);
// The message argument of the client for a request whose every element is
// a character code from 1 to 127: the client posts it unchanged.
std::string MessageArgument(const std::vector<int>& request);

const char kNotReady[] = "Server is not ready.\n";
const char kCleanExit[] = "\nClean exit.\n";
const char kStartClientFailed[] = "StartClient() failed.\n";
const char kStartupDone[] = "\nStartup done.\n";

using testsupport::CountDumps;
using testsupport::Dump;
using testsupport::ParseDumps;

// This program started again in a child role (see main.cpp).
bool StartChildRole(testsupport::Program& child, const std::vector<std::string>& roleArgs);

std::int64_t NowMs();
// How many times the line-in-step suites run each case:
// VANTRIX_STEP_REPEAT, 2 unless set.
int StepRepeats();
void SleepMs(std::uint32_t ms);

}  // namespace robusttest
