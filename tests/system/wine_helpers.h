// Helpers of the Wine robustness suites: the Windows programs of this
// test's prefix as Unix processes, and robust_probe.exe run to its end.
#pragma once

#include <sys/types.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "program.h"
#include "relay_fixture.h"

namespace robusttest {

std::string FromEnvironment(const char* name);

// The Unix processes that run `exeName` in this test's Wine prefix. A 32-bit
// program started through wine64 runs in a process of its own beside the
// start.exe that the test started; this finds it to kill it, and to see that
// none is left.
std::vector<pid_t> WineProcessesRunning(const std::string& exeName);
bool WaitUntilNoneRunning(const std::string& exeName, std::uint32_t timeoutMs);

// The file name of server.exe, as WineProcessesRunning takes it.
std::string ServerExeName();
// The relay's configuration with server.exe under Wine on COM3.
testsupport::RelayConfig WindowsRelayConfig();

// robust_probe.exe ($VANTRIX_ROBUST_PROBE) under Wine, run to its end.
testsupport::ProgramResult Probe(const std::vector<std::string>& args);

// Whether the Wine fixture, server.exe and robust_probe.exe are all there.
bool WineSuiteReady();

// What robust_probe.exe state prints for a channel in its start state.
extern const char kWineStartState[];

// Kills the relay's one server.exe and waits until it is gone.
::testing::AssertionResult KillWindowsServer(testsupport::RelayFixture& relay);
// Starts server.exe again on COM3 and waits until it has started and its
// channel is in the start state: the lock must be free before a client goes
// near the block.
::testing::AssertionResult RestartWindowsServer(testsupport::Program& server);

}  // namespace robusttest
