// The Windows builds behind a taker that never gave its count back, with
// the 32-bit server.exe under Wine and robust_probe.exe as the taker.
//   - A lock holder stopped (alive, never running again): client.exe -S and
//     -X, and vantrix.mexw32 / vantrix.mexw64 in their host, each fail
//     after waiting the client bound (WaitForSingleObject with its limit),
//     with the message of a lock that cannot be taken. Once the holder is
//     killed, server.exe gives the lock back, and a restarted server.exe
//     serves again.
//   - A client killed holding the lock, or after it took the ready signal:
//     stopped first, it is robbed of nothing for several of the server's
//     looks; killed, server.exe sees it ended (by its process handle),
//     gives the count back with one console line, and the next exchange is
//     served. What a classic program took records nothing: the running
//     server leaves it (also right after a client of this release posted
//     with the signal it took), and a restart frees it.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>

#include "channel/conduit.h"
#include "relay_fixture.h"
#include "robust_helpers.h"
#include "wine_helpers.h"

namespace robusttest {
namespace {

namespace fs = std::filesystem;
using testsupport::Program;
using testsupport::ProgramResult;
using testsupport::RelayConfig;
using testsupport::RelayFixture;

constexpr std::int64_t kWaitedForTheLockMs = kClientLockWaitMs - 100;
const char kLockGone[] = "lock=0 spare=0 ready=1 request=0 flag=-1\n";
const char kReadyGone[] = "lock=1 spare=0 ready=0 request=0 flag=0\n";
const char kLockRevived[] = "\nA client ended holding the channel's lock: lock free again.\n";
const char kReadyRevived[] = "\nA client ended before posting its request: ready again.\n";
// A look each half second, under Wine on a loaded machine: generous.
constexpr std::uint32_t kRevivalMs = 15000;
// Several of the server's looks.
constexpr std::uint32_t kSeveralLooksMs = 3000;

// robust_probe.exe in `role` under Wine, in place once it printed
// `announce`; the Windows process's own pid (beside the start.exe started).
::testing::AssertionResult StartTaker(Program& taker, const std::string& role,
                                      const std::string& announce, pid_t* pid) {
  if (!taker.Start({FromEnvironment("VANTRIX_WINE_RUN"), FromEnvironment("VANTRIX_ROBUST_PROBE"),
                    role})) {
    return ::testing::AssertionFailure() << "robust_probe.exe did not start";
  }
  if (!taker.WaitForOutput(announce, kStartMs * 3)) {
    return ::testing::AssertionFailure() << taker.Out() << taker.Err();
  }
  const std::vector<pid_t> takers = WineProcessesRunning("robust_probe.exe");
  if (takers.size() != 1) {
    return ::testing::AssertionFailure() << takers.size() << " robust_probe.exe running";
  }
  *pid = takers[0];
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult KillTaker(Program& taker, pid_t pid) {
  kill(pid, SIGKILL);
  taker.Wait(kStartMs);
  if (!WaitUntilNoneRunning("robust_probe.exe", kStartMs)) {
    return ::testing::AssertionFailure() << "robust_probe.exe still runs";
  }
  return ::testing::AssertionSuccess();
}

ProgramResult TimedUnderWine(const std::vector<std::string>& argv, std::int64_t* ms) {
  const std::int64_t start = NowMs();
  ProgramResult result = RelayFixture::RunUnderWine(argv, kStartMs * 3);
  *ms = NowMs() - start;
  return result;
}

TEST(WineDeadLockHolder, WindowsClientsFailWithinTheBoundAndARestartedServerServes) {
  const std::string clientExe = FromEnvironment("VANTRIX_WIN32_CLIENT");
  if (!WineSuiteReady() || !fs::exists(clientExe)) {
    GTEST_SKIP() << "SKIPPED: needs the Wine fixture, server.exe, client.exe and robust_probe.exe";
  }
  const std::string serverExe = ServerExeName();
  ASSERT_TRUE(WaitUntilNoneRunning(serverExe, 0)) << "a server.exe already runs in the prefix";
  RelayFixture relay(WindowsRelayConfig());
  ASSERT_TRUE(relay.Start()) << relay.Error();

  Program holder;
  pid_t holderPid = 0;
  ASSERT_TRUE(StartTaker(holder, "hold-lock", "held", &holderPid));
  kill(holderPid, SIGSTOP);
  ASSERT_EQ(Probe({"state"}).out, kLockGone);

  std::int64_t ms = 0;
  const ProgramResult post = TimedUnderWine({clientExe, "-S=hi"}, &ms);
  EXPECT_EQ(post.exitCode, 1);
  EXPECT_EQ(post.err, kNotReady);
  EXPECT_GE(ms, kWaitedForTheLockMs);
  const ProgramResult stop = TimedUnderWine({clientExe, "-X"}, &ms);
  EXPECT_EQ(stop.exitCode, 1);
  EXPECT_EQ(stop.err, "\nCauseShutdown() failed.\n");
  EXPECT_GE(ms, kWaitedForTheLockMs);

  for (const char* bits : {"32", "64"}) {
    SCOPED_TRACE(std::string("vantrix.mexw") + bits);
    const std::string host = FromEnvironment((std::string("VANTRIX_WIN") + bits + "_MEX_HOST").c_str());
    std::string module = "Z:" + FromEnvironment((std::string("VANTRIX_MEXW") + bits).c_str());
    for (char& c : module) {
      if (c == '/') c = '\\';
    }
    ASSERT_TRUE(fs::exists(host)) << host;
    // A ready signal pending, so that the post goes as far as the lock.
    ASSERT_EQ(Probe({"ready"}).exitCode, 0);
    setenv("VANTRIX_LOCKED_MODULE", module.c_str(), 1);
    const ProgramResult calls =
        RelayFixture::RunUnderWine({host, "--gtest_filter=DeadLock.*"}, kStartMs * 3);
    unsetenv("VANTRIX_LOCKED_MODULE");
    EXPECT_EQ(calls.exitCode, 0) << calls.out << calls.err;
    EXPECT_NE(calls.out.find("[  PASSED  ] 1 test"), std::string::npos) << calls.out;
    EXPECT_EQ(calls.out.find("SKIPPED"), std::string::npos) << calls.out;
  }
  EXPECT_TRUE(relay.ServerRunning());
  EXPECT_EQ(relay.Frames(), std::vector<std::vector<int>>{});
  EXPECT_EQ(relay.ServerOut().find(kLockRevived), std::string::npos) << relay.ServerOut();

  // Killed, the holder is seen ended, and its lock is free again.
  ASSERT_TRUE(KillTaker(holder, holderPid));
  ASSERT_TRUE(relay.WaitForServerOutput(kLockRevived, kRevivalMs)) << relay.ServerOut();
  ASSERT_TRUE(KillWindowsServer(relay));
  Program restarted;
  ASSERT_TRUE(RestartWindowsServer(restarted));
  const ProgramResult exchanged = Probe({"exchange", "17,1,65,83"});
  EXPECT_EQ(exchanged.exitCode, 0);
  EXPECT_EQ(exchanged.out, "0 1 66 0\n");
  EXPECT_EQ(relay.Frames(), (std::vector<std::vector<int>>{{17, 1, 65, 83}}));
  const ProgramResult shutdown = TimedUnderWine({clientExe, "-X"}, &ms);
  EXPECT_EQ(shutdown.exitCode, 0) << shutdown.err;
  EXPECT_EQ(restarted.Wait(kStartMs * 3).exitCode, 0);
  EXPECT_TRUE(WaitUntilNoneRunning(serverExe, kStartMs));
}

struct EndedTakerCase {
  const char* name;
  const char* role;
  const char* announce;
  // What robust_probe.exe state reads while the count is taken.
  const char* taken;
  // The running server's line once the taker ended; nullptr for a classic
  // taker, which the server cannot see.
  const char* revived;
};
void PrintTo(const EndedTakerCase& c, std::ostream* os) { *os << c.name; }

class WineEndedTaker : public ::testing::TestWithParam<EndedTakerCase> {};

TEST_P(WineEndedTaker, AStoppedTakerKeepsItsCountAndAKilledOneIsRecovered) {
  const EndedTakerCase& c = GetParam();
  if (!WineSuiteReady()) {
    GTEST_SKIP() << "SKIPPED: needs the Wine fixture, server.exe and robust_probe.exe";
  }
  const std::string serverExe = ServerExeName();
  ASSERT_TRUE(WaitUntilNoneRunning(serverExe, 0)) << "a server.exe already runs in the prefix";
  RelayFixture relay(WindowsRelayConfig());
  ASSERT_TRUE(relay.Start()) << relay.Error();
  ASSERT_EQ(Probe({"await"}).out, kWineStartState);
  // An exchange first: the stopped taker's count is its own, never taken
  // for the count that this ended poster took and posted with.
  ASSERT_EQ(Probe({"exchange", "17,1,65,83"}).out, "0 1 66 0\n");

  Program taker;
  pid_t takerPid = 0;
  ASSERT_TRUE(StartTaker(taker, c.role, c.announce, &takerPid));
  // Suspended, it may still go on: many looks rob it of nothing.
  kill(takerPid, SIGSTOP);
  SleepMs(kSeveralLooksMs);
  EXPECT_EQ(Probe({"state"}).out, c.taken);
  const std::string whileStopped = relay.ServerOut();
  EXPECT_EQ(whileStopped.find(kLockRevived), std::string::npos) << whileStopped;
  EXPECT_EQ(whileStopped.find(kReadyRevived), std::string::npos) << whileStopped;

  ASSERT_TRUE(KillTaker(taker, takerPid));
  Program restarted;
  if (c.revived) {
    ASSERT_TRUE(relay.WaitForServerOutput(c.revived, kRevivalMs)) << relay.ServerOut();
    ASSERT_EQ(Probe({"await"}).out, kWineStartState);
  } else {
    SleepMs(kSeveralLooksMs);
    EXPECT_EQ(Probe({"state"}).out, c.taken) << "a classic taker's count given back";
    ASSERT_TRUE(KillWindowsServer(relay));
    ASSERT_TRUE(RestartWindowsServer(restarted));
  }
  const ProgramResult exchanged = Probe({"exchange", "17,1,65,83"});
  EXPECT_EQ(exchanged.exitCode, 0);
  EXPECT_EQ(exchanged.out, "0 1 66 0\n");
  EXPECT_EQ(relay.Frames(), (std::vector<std::vector<int>>{{17, 1, 65, 83}, {17, 1, 65, 83}}));

  EXPECT_EQ(Probe({"shutdown"}).exitCode, 0);
  const ProgramResult end = c.revived ? relay.WaitForServerExit(kStartMs * 3)
                                      : restarted.Wait(kStartMs * 3);
  EXPECT_EQ(end.exitCode, 0) << end.err;
  const std::string out = RelayFixture::UnixLineEnds(end.out);
  if (c.revived) {
    // One line for the one count given back, and none for the other.
    const char* other = c.revived == kLockRevived ? kReadyRevived : kLockRevived;
    EXPECT_NE(out.find(c.revived), std::string::npos) << out;
    EXPECT_EQ(out.find(c.revived), out.rfind(c.revived)) << out;
    EXPECT_EQ(out.find(other), std::string::npos) << out;
  }
  EXPECT_NE(out.find(kCleanExit), std::string::npos) << out;
  EXPECT_TRUE(WaitUntilNoneRunning(serverExe, kStartMs));
}

INSTANTIATE_TEST_SUITE_P(
    Wine, WineEndedTaker,
    ::testing::Values(
        EndedTakerCase{"LockHolder", "hold-lock", "held", kLockGone, kLockRevived},
        EndedTakerCase{"ReadyTaker", "take-ready", "taken", kReadyGone, kReadyRevived},
        EndedTakerCase{"ClassicLockHolder", "hold-lock-classic", "held", kLockGone, nullptr},
        EndedTakerCase{"ClassicReadyTaker", "take-ready-classic", "taken", kReadyGone, nullptr}),
    [](const ::testing::TestParamInfo<EndedTakerCase>& info) {
      return std::string(info.param.name);
    });

}  // namespace
}  // namespace robusttest
