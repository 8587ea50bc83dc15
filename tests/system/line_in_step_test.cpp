// Every answer its own request's on the device line across the server's
// life: a server killed while an answer is on its way and started again at
// once, a port that hangs up and is opened again while the device still
// answers, a long answer split by a restart, a restart inside a clean
// shutdown's wait, a stray byte after each answer at wire speed. The
// emulator is the device (also delivering as a USB adapter does); each
// case runs over a table of moments around the device's delay, and
// VANTRIX_STEP_REPEAT times (2 unless set). A request's reply is its own
// answer or the empty package, never another request's, and the line is
// in step again at once: a loop of back-to-back requests right after gets
// its own answer every time.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "channel_probe.h"
#include "device_fault_cases.h"
#include "relay_fixture.h"
#include "robust_helpers.h"

namespace robusttest {
namespace {

using testsupport::Program;
using testsupport::RelayConfig;
using testsupport::RelayFixture;

const std::vector<int> kX = {17, 1, 65, 83};   // answered 66
const std::vector<int> kY = {17, 1, 90, 108};  // answered 91
const Reply kXOwn = {0, 1, 66, 0};
const Reply kYOwn = {0, 1, 91, 0};

// The emulator's default answer to a short request: its payload byte + 1.
std::vector<int> ShortRequest(int value) { return {17, 1, value, 18 + value}; }
Reply ShortOwn(int value) { return {0, 1, value + 1, 0}; }

Reply ExchangeOnce(const std::vector<int>& request, std::uint32_t waitMs = kExchangeBoundMs) {
  if (Post(Package(request), waitMs) != PostOutcome::Posted) return {-1};
  DataPackage reply = {};
  if (!Fetch(reply, waitMs)) return {-2};
  return Elements(reply);
}

// `count` back-to-back exchanges of distinct short requests: how many got
// an answer that is not their own (the empty package is no answer), and
// whether every one got its own.
struct LoopTally {
  int wrong = 0;
  int empty = 0;
  int own = 0;
  int lastNotOwn = -1;
};
LoopTally BackToBack(int count, int firstValue = 100) {
  LoopTally tally;
  for (int i = 0; i < count; ++i) {
    const int value = firstValue + i % 100;
    const Reply got = ExchangeOnce(ShortRequest(value));
    if (got == ShortOwn(value)) {
      ++tally.own;
      continue;
    }
    tally.lastNotOwn = i;
    if (got == kEmpty) {
      ++tally.empty;
    } else {
      ++tally.wrong;
    }
  }
  return tally;
}

std::vector<std::string> WithUsb(std::vector<std::string> options, bool usb) {
  if (usb) options.insert(options.end(), {"--usb-latency-ms", "16"});
  return options;
}

// The server as the relay started it, killed; a new one on the same
// terminal (or link) at once, up when it says so.
::testing::AssertionResult RestartServer(RelayFixture& relay, Program& restarted,
                                         const std::vector<std::string>& options = {}) {
  relay.Server().Signal(SIGKILL);
  relay.WaitForServerExit(kStartMs);
  std::vector<std::string> argv = {RelayFixture::ServerPath(), "-P=" + relay.ServerPortPath()};
  argv.insert(argv.end(), options.begin(), options.end());
  if (!restarted.Start(argv)) return ::testing::AssertionFailure() << "no server";
  if (!restarted.WaitForOutput(kStartupDone, kStartMs)) {
    return ::testing::AssertionFailure() << restarted.Out() << restarted.Err();
  }
  return ::testing::AssertionSuccess();
}

// The relay up and ready, then `request` posted: when, in `postedMs`.
::testing::AssertionResult StartAndPost(RelayFixture& relay, const std::vector<int>& request,
                                        std::int64_t& postedMs) {
  if (!relay.Start()) return ::testing::AssertionFailure() << relay.Error();
  if (!AwaitReady(kStartMs)) return ::testing::AssertionFailure() << "the server is not ready";
  postedMs = NowMs();
  if (Post(Package(request), kStartMs) != PostOutcome::Posted) {
    return ::testing::AssertionFailure() << "the request was not posted";
  }
  return ::testing::AssertionSuccess();
}

void ShutDown(Program& server) {
  ASSERT_TRUE(RequestShutdown());
  const testsupport::ProgramResult end = server.Wait(kStartMs);
  EXPECT_EQ(end.exitCode, 0) << end.err;
}

void SleepUntil(std::int64_t atMs) {
  const std::int64_t now = NowMs();
  if (atMs > now) SleepMs(static_cast<std::uint32_t>(atMs - now));
}

// A restart while the device's answer to X is on its way (30 ms after the
// request): the new server's first request Y gets its own answer, and the
// line stays in step for a loop right after.
struct RestartCase {
  const char* name;
  std::int64_t killAfterMs;  // after X's post
  bool usb;
};
void PrintTo(const RestartCase& c, std::ostream* os) { *os << c.name; }

class InStepRestartWhileAnswering : public ::testing::TestWithParam<RestartCase> {};

TEST_P(InStepRestartWhileAnswering, TheNextRequestGetsItsOwnAnswerAndTheLineStaysInStep) {
  const RestartCase& c = GetParam();
  for (int run = 0; run < StepRepeats(); ++run) {
    SCOPED_TRACE("run " + std::to_string(run + 1));
    RelayConfig config;
    config.emulatorOptions = WithUsb({"--delay-ms", "30"}, c.usb);
    RelayFixture relay(config);
    std::int64_t posted = 0;
    ASSERT_TRUE(StartAndPost(relay, kX, posted));
    SleepUntil(posted + c.killAfterMs);
    Program restarted;
    ASSERT_TRUE(RestartServer(relay, restarted));
    const Reply y = ExchangeOnce(kY);
    EXPECT_TRUE(y == kYOwn || y == kEmpty) << ::testing::PrintToString(y);
    EXPECT_NE(y, kXOwn) << "X's answer returned for Y";
    const LoopTally loop = BackToBack(40);
    EXPECT_EQ(loop.own, 40) << "wrong " << loop.wrong << ", empty " << loop.empty;
    ShutDown(restarted);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Moments, InStepRestartWhileAnswering,
    ::testing::Values(RestartCase{"Kill0ms", 0, false}, RestartCase{"Kill5ms", 5, false},
                      RestartCase{"Kill15ms", 15, false}, RestartCase{"Kill25ms", 25, false},
                      RestartCase{"Kill29ms", 29, false}, RestartCase{"Kill40ms", 40, false},
                      RestartCase{"UsbKill5ms", 5, true}, RestartCase{"UsbKill25ms", 25, true},
                      RestartCase{"UsbKill40ms", 40, true}),
    [](const ::testing::TestParamInfo<RestartCase>& info) { return std::string(info.param.name); });

// A server that starts after the one killed with an answer on its way and
// is itself killed before it writes anything: the server after it still
// waits for that answer.
TEST(InStepTwoRestarts, AServerKilledBeforeItsFirstWriteLeavesTheWaitToTheNext) {
  for (int run = 0; run < StepRepeats(); ++run) {
    SCOPED_TRACE("run " + std::to_string(run + 1));
    RelayConfig config;
    config.emulatorOptions = {"--delay-ms", "30"};
    RelayFixture relay(config);
    std::int64_t posted = 0;
    ASSERT_TRUE(StartAndPost(relay, kX, posted));
    SleepUntil(posted + 2);
    Program second;
    ASSERT_TRUE(RestartServer(relay, second));
    second.Signal(SIGKILL);
    second.Wait(kStartMs);
    Program third;
    std::vector<std::string> argv = {RelayFixture::ServerPath(), "-P=" + relay.ServerPortPath()};
    ASSERT_TRUE(third.Start(argv));
    ASSERT_TRUE(third.WaitForOutput(kStartupDone, kStartMs)) << third.Out() << third.Err();
    const Reply y = ExchangeOnce(kY);
    EXPECT_TRUE(y == kYOwn || y == kEmpty) << ::testing::PrintToString(y);
    EXPECT_NE(y, kXOwn) << "X's answer returned for Y, " << NowMs() - posted << " ms after X";
    EXPECT_EQ(BackToBack(10).own, 10);
    ShutDown(third);
  }
}

// The device late once, by 300 ms: a restart at any moment before the late
// answer lands (inside the 50 ms read, inside the wait after it), with a
// longer late bound on either server, and Y posted 270 ms after X.
struct LateRestartCase {
  const char* name;
  std::int64_t killAfterMs;
  std::vector<std::string> oldOptions;
  std::vector<std::string> newOptions;
  bool lateEveryTime = false;  // every answer late, not X's alone
};
void PrintTo(const LateRestartCase& c, std::ostream* os) { *os << c.name; }

class InStepLateAnswerAcrossARestart : public ::testing::TestWithParam<LateRestartCase> {};

TEST_P(InStepLateAnswerAcrossARestart, NeverHandsItToTheNextRequest) {
  const LateRestartCase& c = GetParam();
  for (int run = 0; run < StepRepeats(); ++run) {
    SCOPED_TRACE("run " + std::to_string(run + 1));
    RelayConfig config;
    config.emulatorOptions = {"--delay-ms", "300"};
    if (!c.lateEveryTime)
      config.emulatorOptions.insert(config.emulatorOptions.end(), {"--fault-frames", "1"});
    config.serverOptions = c.oldOptions;
    RelayFixture relay(config);
    std::int64_t posted = 0;
    ASSERT_TRUE(StartAndPost(relay, kX, posted));
    SleepUntil(posted + c.killAfterMs);
    Program restarted;
    ASSERT_TRUE(RestartServer(relay, restarted, c.newOptions));
    SleepUntil(posted + 270);
    const Reply y = ExchangeOnce(kY);
    EXPECT_TRUE(y == kYOwn || y == kEmpty) << ::testing::PrintToString(y);
    EXPECT_NE(y, kXOwn) << "X's answer returned for Y";
    // A device late every time gives the empty package every time, never
    // an earlier request's answer.
    const LoopTally loop = BackToBack(c.lateEveryTime ? 3 : 10);
    if (c.lateEveryTime) {
      EXPECT_EQ(y, kEmpty);
      EXPECT_EQ(loop.empty, 3) << "wrong " << loop.wrong << ", own " << loop.own;
    } else {
      EXPECT_EQ(loop.own, 10) << "wrong " << loop.wrong << ", empty " << loop.empty;
    }
    ShutDown(restarted);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Moments, InStepLateAnswerAcrossARestart,
    ::testing::Values(LateRestartCase{"InTheRead", 5, {}, {}},
                      LateRestartCase{"InTheWait", 150, {}, {}},
                      LateRestartCase{"OldBoundLonger", 150, {"--late-ms=3000"}, {}},
                      LateRestartCase{"NewBoundLonger", 5, {}, {"--late-ms=3000"}},
                      LateRestartCase{"LateEveryTime", 150, {}, {}, true}),
    [](const ::testing::TestParamInfo<LateRestartCase>& info) {
      return std::string(info.param.name);
    });

// The port hangs up while the device is still answering X (as a USB
// serial driver does when its adapter drops off the bus): X gets the empty
// package, the port is opened again for Y, and Y gets its own answer, not
// X's, however soon after the hang-up it comes.
TEST(InStepPortReopened, TheNextRequestGetsItsOwnAnswer) {
  for (const std::int64_t yAfterMs : {0, 20, 200}) {
    for (int run = 0; run < StepRepeats(); ++run) {
      SCOPED_TRACE("Y " + std::to_string(yAfterMs) + " ms after X, run " + std::to_string(run + 1));
      RelayConfig config;
      config.throughLink = true;
      config.emulatorOptions = {"--delay-ms", "30", "--hangup-ms", "5", "--fault-frames", "1"};
      RelayFixture relay(config);
      ASSERT_TRUE(relay.Start()) << relay.Error();
      ASSERT_TRUE(AwaitReady(kStartMs));
      const Reply x = ExchangeOnce(kX);
      EXPECT_EQ(x, kEmpty) << ::testing::PrintToString(x);
      SleepMs(static_cast<std::uint32_t>(yAfterMs));
      const Reply y = ExchangeOnce(kY);
      EXPECT_TRUE(y == kYOwn || y == kEmpty) << ::testing::PrintToString(y);
      EXPECT_NE(y, kXOwn) << "X's answer returned for Y";
      EXPECT_EQ(BackToBack(10).own, 10);
      EXPECT_TRUE(relay.WaitForServerOutput("\nCom port open again.\n", kStartMs))
          << relay.ServerOut();
      EXPECT_NE(relay.ServerErr().find("\nCan't read from com port.\n"), std::string::npos)
          << relay.ServerErr();
    }
  }
}

// A long answer (129 bytes at wire speed, some 11 ms on the line after the
// device's 30 ms) split by a restart: Y, posted while its tail still
// comes, gets no byte of it.
TEST(InStepLongAnswerSplit, TheNextRequestGetsNoneOfIt) {
  std::vector<int> longX = {18, 124};
  for (int i = 0; i < 124; ++i) longX.push_back(200);
  int sum = 0;
  for (int element : longX) sum += element;
  longX.push_back(sum & 0xFF);
  for (const std::int64_t killAfterMs : {20, 45, 50}) {
    for (int run = 0; run < StepRepeats(); ++run) {
      SCOPED_TRACE("kill " + std::to_string(killAfterMs) + " ms after X, run " +
                   std::to_string(run + 1));
      RelayConfig config;
      config.emulatorOptions = {"--pace", "--delay-ms", "30"};
      RelayFixture relay(config);
      std::int64_t posted = 0;
      ASSERT_TRUE(StartAndPost(relay, longX, posted));
      SleepUntil(posted + killAfterMs);
      Program restarted;
      ASSERT_TRUE(RestartServer(relay, restarted));
      const Reply y = ExchangeOnce(kY);
      EXPECT_TRUE(y == kYOwn || y == kEmpty) << ::testing::PrintToString(y);
      EXPECT_EQ(BackToBack(10).own, 10);
      ShutDown(restarted);
    }
  }
}

// A clean shutdown asked for while the server waits out a late answer (the
// device 300 ms late once), the server killed inside that wait, a new one
// started at once: Y at 270 ms gets its own answer.
TEST(InStepShutdownsWait, TheNextRequestGetsItsOwnAnswer) {
  for (const std::int64_t killAfterMs : {60, 200}) {
    for (int run = 0; run < StepRepeats(); ++run) {
      SCOPED_TRACE("kill " + std::to_string(killAfterMs) + " ms after X, run " +
                   std::to_string(run + 1));
      RelayConfig config;
      config.emulatorOptions = {"--delay-ms", "300", "--fault-frames", "1"};
      RelayFixture relay(config);
      std::int64_t posted = 0;
      ASSERT_TRUE(StartAndPost(relay, kX, posted));
      SleepUntil(posted + 5);
      ASSERT_TRUE(RequestShutdown());
      SleepUntil(posted + killAfterMs);
      ASSERT_TRUE(relay.ServerRunning()) << "the server waits out X's answer first";
      Program restarted;
      ASSERT_TRUE(RestartServer(relay, restarted));
      SleepUntil(posted + 270);
      const Reply y = ExchangeOnce(kY);
      EXPECT_TRUE(y == kYOwn || y == kEmpty) << ::testing::PrintToString(y);
      EXPECT_NE(y, kXOwn) << "X's answer returned for Y";
      EXPECT_EQ(BackToBack(10).own, 10);
      ShutDown(restarted);
    }
  }
}

// Faults of the device itself, no restart: a stray byte one byte time
// after each answer at wire speed (also through a USB adapter's packets),
// noise before one short answer. Back-to-back requests get their own
// answer or the empty package, never another's; after one noise fault the
// line is in step within one exchange.
struct StrayCase {
  const char* name;
  std::vector<std::string> emulatorOptions;
  int count;
  int mostNotOwn;  // how many exchanges may end with the empty package
  // How many may get another answer: noise before a short answer passes
  // for it (a short answer has no checksum), once.
  int mostWrong;
};
void PrintTo(const StrayCase& c, std::ostream* os) { *os << c.name; }

class InStepStrayBytes : public ::testing::TestWithParam<StrayCase> {};

TEST_P(InStepStrayBytes, NeverBecomeTheNextAnswer) {
  const StrayCase& c = GetParam();
  for (int run = 0; run < StepRepeats(); ++run) {
    SCOPED_TRACE("run " + std::to_string(run + 1));
    RelayConfig config;
    config.emulatorOptions = c.emulatorOptions;
    RelayFixture relay(config);
    ASSERT_TRUE(relay.Start()) << relay.Error();
    ASSERT_TRUE(AwaitReady(kStartMs));
    const LoopTally loop = BackToBack(c.count);
    EXPECT_LE(loop.wrong, c.mostWrong) << "of " << c.count;
    EXPECT_LE(loop.empty, c.mostNotOwn);
    // After noise once, every later answer is its own.
    if (c.mostWrong > 0) {
      EXPECT_LE(loop.lastNotOwn, 1);
    }
    std::printf("  %s: %d own, %d empty of %d\n", c.name, loop.own, loop.empty, c.count);
  }
}

INSTANTIATE_TEST_SUITE_P(
    DeviceFaults, InStepStrayBytes,
    ::testing::Values(
        StrayCase{"ExtraByteAtWireSpeed", {"--pace", "--extra", "1"}, 40, 40, 0},
        StrayCase{
            "ExtraByteThroughUsb", {"--pace", "--extra", "1", "--usb-latency-ms", "16"}, 10, 10, 0},
        StrayCase{
            "NoiseOnceAtWireSpeed", {"--pace", "--noise", "1", "--fault-frames", "1"}, 200, 1, 1},
        StrayCase{"NoiseOnceThroughUsb",
                  {"--pace", "--noise", "1", "--fault-frames", "1", "--usb-latency-ms", "16"},
                  100,
                  1,
                  1}),
    [](const ::testing::TestParamInfo<StrayCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace robusttest
