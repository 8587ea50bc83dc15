// A crowd of Windows clients inside a call at once, past the first takers'
// table, with the 32-bit server.exe under Wine and robust_probe.exe as the
// clients: 200 of them hold the channel open, one of the last of them
// holding the ready signal and another the lock. Killed, both are seen
// ended by the running server, which gives both counts back with a line
// each, and the next exchange is served while the crowd stays.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <memory>
#include <vector>

#include "relay_fixture.h"
#include "robust_helpers.h"
#include "served_checks.h"
#include "wine_helpers.h"

namespace robusttest {
namespace {

using testsupport::Program;
using testsupport::RelayFixture;

constexpr int kClients = 200;
const char kBothTaken[] = "lock=0 spare=0 ready=0 request=0 flag=-1\n";
// Two hundred Wine processes starting at once on a loaded machine.
constexpr std::uint32_t kCrowdStartMs = 180000;
constexpr std::uint32_t kWineRevivalMs = 15000;

// Starts robust_probe.exe in `role`, once it printed `announce`: the one
// Windows process of the prefix that runs robust_probe.exe and was not
// among `known`.
::testing::AssertionResult StartOne(Program& client, const std::string& role,
                                    const std::string& announce, std::vector<pid_t>* known,
                                    pid_t* pid) {
  if (!client.Start(
          {FromEnvironment("VANTRIX_WINE_RUN"), FromEnvironment("VANTRIX_ROBUST_PROBE"), role})) {
    return ::testing::AssertionFailure() << "robust_probe.exe did not start";
  }
  if (!client.WaitForOutput(announce, kStartMs * 3)) {
    return ::testing::AssertionFailure() << client.Out() << client.Err();
  }
  std::vector<pid_t> added;
  for (pid_t running : WineProcessesRunning("robust_probe.exe")) {
    if (std::find(known->begin(), known->end(), running) == known->end()) added.push_back(running);
  }
  if (added.size() != 1) {
    return ::testing::AssertionFailure() << added.size() << " new robust_probe.exe running";
  }
  *pid = added[0];
  known->push_back(added[0]);
  return ::testing::AssertionSuccess();
}

TEST(WineCrowd, TwoHundredClientsInsideACallAndTheCountsOfTheKilledOnesComeBack) {
  if (!WineSuiteReady()) {
    GTEST_SKIP() << "SKIPPED: needs the Wine fixture, server.exe and robust_probe.exe";
  }
  const std::string serverExe = ServerExeName();
  ASSERT_TRUE(WaitUntilNoneRunning(serverExe, 0)) << "a server.exe already runs in the prefix";
  ASSERT_TRUE(WaitUntilNoneRunning("robust_probe.exe", 0)) << "robust_probe.exe already runs";
  RelayFixture relay(WindowsRelayConfig());
  ASSERT_TRUE(relay.Start()) << relay.Error();
  ASSERT_EQ(Probe({"await"}).out, kWineStartState);

  // All but two hold the channel open, inside a call each, started at once.
  std::vector<std::unique_ptr<Program>> holders;
  for (int i = 0; i < kClients - 2; ++i) {
    holders.push_back(std::make_unique<Program>());
    ASSERT_TRUE(holders.back()->Start(
        {FromEnvironment("VANTRIX_WINE_RUN"), FromEnvironment("VANTRIX_ROBUST_PROBE"), "hold"}))
        << "holder " << i << " did not start";
  }
  for (std::size_t i = 0; i < holders.size(); ++i) {
    ASSERT_TRUE(holders[i]->WaitForOutput("held", kCrowdStartMs))
        << "holder " << i << ": " << holders[i]->Out() << holders[i]->Err();
  }
  std::vector<pid_t> known = WineProcessesRunning("robust_probe.exe");
  ASSERT_EQ(known.size(), holders.size());

  // The last two, past every cell of the first table.
  Program readyTaker;
  Program lockHolder;
  pid_t readyPid = 0;
  pid_t lockPid = 0;
  ASSERT_TRUE(StartOne(readyTaker, "take-ready", "taken", &known, &readyPid));
  ASSERT_TRUE(StartOne(lockHolder, "hold-lock", "held", &known, &lockPid));
  EXPECT_EQ(Probe({"state"}).out, kBothTaken);

  kill(readyPid, SIGKILL);
  kill(lockPid, SIGKILL);
  readyTaker.Wait(kStartMs);
  lockHolder.Wait(kStartMs);
  EXPECT_TRUE(relay.WaitForServerOutput(kLockRevived, kWineRevivalMs)) << relay.ServerOut();
  EXPECT_TRUE(relay.WaitForServerOutput(kReadyRevived, kWineRevivalMs)) << relay.ServerOut();
  ASSERT_EQ(Probe({"await"}).out, kWineStartState);
  const testsupport::ProgramResult exchanged = Probe({"exchange", "17,1,65,83"});
  EXPECT_EQ(exchanged.exitCode, 0);
  EXPECT_EQ(exchanged.out, "0 1 66 0\n");
  EXPECT_EQ(relay.Frames(), (std::vector<std::vector<int>>{{17, 1, 65, 83}}));

  for (std::unique_ptr<Program>& holder : holders) holder->CloseInput();
  for (std::size_t i = 0; i < holders.size(); ++i) {
    EXPECT_EQ(holders[i]->Wait(kStartMs).exitCode, 0) << "holder " << i;
  }
  EXPECT_TRUE(WaitUntilNoneRunning("robust_probe.exe", kStartMs));
  EXPECT_EQ(Probe({"shutdown"}).exitCode, 0);
  const testsupport::ProgramResult end = relay.WaitForServerExit(kStartMs * 3);
  EXPECT_EQ(end.exitCode, 0) << end.err;
  const std::string out = RelayFixture::UnixLineEnds(end.out);
  EXPECT_EQ(out.find(kLockRevived), out.rfind(kLockRevived)) << out;
  EXPECT_EQ(out.find(kReadyRevived), out.rfind(kReadyRevived)) << out;
  EXPECT_NE(out.find(kCleanExit), std::string::npos) << out;
  EXPECT_TRUE(WaitUntilNoneRunning(serverExe, kStartMs));
}

}  // namespace
}  // namespace robusttest
