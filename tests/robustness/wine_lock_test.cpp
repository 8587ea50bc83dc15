// The Windows builds behind a lock that its holder never gave back: the
// 32-bit server.exe under Wine, robust_probe.exe taking the lock and
// killed. client.exe -S and -X, and vantrix.mexw32 / vantrix.mexw64 in
// their host, each fail after waiting the client bound
// (WaitForSingleObject with its limit), with the message of a lock that
// cannot be taken. A restarted server.exe serves again.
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

// A lower bound, 100 ms under the client's own wait to leave room for timer error; a client that
// gave up at once would fall short of it.
constexpr std::int64_t kWaitedForTheLockMs = kClientLockWaitMs - 100;
const char kLockGone[] = "lock=0 spare=0 ready=1 request=0 flag=-1\n";

ProgramResult TimedUnderWine(const std::vector<std::string>& argv, std::int64_t* ms) {
  const std::int64_t start = NowMs();
  // The time measured includes starting the program under Wine, so callers can only check that it
  // is long enough, not that it is exact.
  ProgramResult result = RelayFixture::RunUnderWine(argv, kStartMs * 3);
  *ms = NowMs() - start;
  return result;
}

TEST(WineDeadLockHolder, WindowsClientsFailWithinTheBoundAndARestartedServerServes) {
  const std::string clientExe = FromEnvironment("VANTRIX_WIN32_CLIENT");
  if (!WineSuiteReady() || !fs::exists(clientExe)) {
    GTEST_SKIP() << "SKIPPED: needs the Wine fixture, server.exe, client.exe and robust_probe.exe";
  }
  const std::string serverExe = fs::path(RelayFixture::WindowsServerPath()).filename().string();
  // Processes are found by name here, so a server.exe from elsewhere would also upset the wait for
  // none running at the end.
  ASSERT_TRUE(WaitUntilNoneRunning(serverExe, 0)) << "a server.exe already runs in the prefix";
  RelayConfig config;
  config.windowsServer = true;
  RelayFixture relay(config);
  ASSERT_TRUE(relay.Start()) << relay.Error();

  Program holder;
  ASSERT_TRUE(holder.Start(
      {FromEnvironment("VANTRIX_WINE_RUN"), FromEnvironment("VANTRIX_ROBUST_PROBE"), "hold-lock"}));
  // The kill must come after the probe reports the lock as held, or it could die without ever
  // having taken it.
  ASSERT_TRUE(holder.WaitForOutput("held", kStartMs * 3)) << holder.Out() << holder.Err();
  const std::vector<pid_t> holders = WineProcessesRunning("robust_probe.exe");
  ASSERT_EQ(holders.size(), 1u);
  // The probe is killed by the pid found under its own name, not through holder, which started the
  // Wine runner. SIGKILL cannot be caught, so the probe gets no chance to release the lock.
  kill(holders[0], SIGKILL);
  holder.Wait(kStartMs);
  ASSERT_TRUE(WaitUntilNoneRunning("robust_probe.exe", kStartMs));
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
    // Wine's Z: drive maps to the Unix root by default, so /a/b.mexw64 becomes Z:\a\b.mexw64.
    for (char& c : module) {
      if (c == '/') c = '\\';
    }
    ASSERT_TRUE(fs::exists(host)) << host;
    // A ready signal pending, so that the post goes as far as the lock.
    ASSERT_EQ(Probe({"ready"}).exitCode, 0);
    // The host process inherits the variable; it is removed after the run so that the next pass
    // and later programs do not see it.
    setenv("VANTRIX_LOCKED_MODULE", module.c_str(), 1);
    const ProgramResult calls =
        RelayFixture::RunUnderWine({host, "--gtest_filter=DeadLock.*"}, kStartMs * 3);
    unsetenv("VANTRIX_LOCKED_MODULE");
    EXPECT_EQ(calls.exitCode, 0) << calls.out << calls.err;
    // Exit code 0 is not enough: GoogleTest also returns 0 when the filter matches no test or the
    // test skips itself.
    EXPECT_NE(calls.out.find("[  PASSED  ] 1 test"), std::string::npos) << calls.out;
    EXPECT_EQ(calls.out.find("SKIPPED"), std::string::npos) << calls.out;
  }
  EXPECT_TRUE(relay.ServerRunning());
  // The server outlived the failed calls, and none of them got a frame as far as the relay.
  EXPECT_EQ(relay.Frames(), std::vector<std::vector<int>>{});

  ASSERT_TRUE(KillWindowsServer(relay));
  Program restarted;
  ASSERT_TRUE(RestartWindowsServer(restarted));
  const ProgramResult exchanged = Probe({"exchange", "17,1,65,83"});
  EXPECT_EQ(exchanged.exitCode, 0);
  EXPECT_EQ(exchanged.out, "0 1 66 0\n");
  // The relay stays up across the restart, so its list holds this one frame and nothing from the
  // calls that failed before.
  EXPECT_EQ(relay.Frames(), (std::vector<std::vector<int>>{{17, 1, 65, 83}}));
  // The same -X that failed behind the dead lock now succeeds, and the restarted server ends with
  // exit code 0.
  const ProgramResult shutdown = TimedUnderWine({clientExe, "-X"}, &ms);
  EXPECT_EQ(shutdown.exitCode, 0) << shutdown.err;
  EXPECT_EQ(restarted.Wait(kStartMs * 3).exitCode, 0);
  EXPECT_TRUE(WaitUntilNoneRunning(serverExe, kStartMs));
}

}  // namespace
}  // namespace robusttest
