// The line in step with server.exe under Wine: the server killed while the
// device's answer to X is on its way and started again at once (the new
// one finds no objects, so it cannot tell when the old one last wrote: it
// waits from its own start), the stream in step for a loop right after,
// and a stray byte after each answer at wire speed; also with the emulator
// delivering as a USB adapter does. robust_probe.exe is the Windows
// client; VANTRIX_STEP_REPEAT runs each case that many times (2 unless set).
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "relay_fixture.h"
#include "robust_helpers.h"
#include "wine_helpers.h"

namespace robusttest {
namespace {

using testsupport::Program;
using testsupport::ProgramResult;
using testsupport::RelayConfig;
using testsupport::RelayFixture;

std::string ShortRequest(int value) {
  return "17,1," + std::to_string(value) + "," + std::to_string(18 + value);
}
std::string ShortOwn(int value) { return "0 1 " + std::to_string(value + 1) + " 0"; }
const char kEmptyLine[] = "0 0 0";

// `count` back-to-back exchanges from one probe, values from `first` on;
// each reply line checked: own, empty, or wrong.
struct LoopTally {
  int own = 0;
  int empty = 0;
  int wrong = 0;
  std::string lines;
};
LoopTally ProbeLoop(int first, int count) {
  std::vector<std::string> args = {"exchange"};
  for (int i = 0; i < count; ++i) args.push_back(ShortRequest(first + i));
  const ProgramResult result = Probe(args);
  LoopTally tally;
  tally.lines = result.out;
  std::istringstream lines(result.out);
  std::string line;
  for (int i = 0; i < count && std::getline(lines, line); ++i) {
    if (line == ShortOwn(first + i)) {
      ++tally.own;
    } else if (line == kEmptyLine) {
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

struct WineRestartCase {
  const char* name;
  std::uint32_t killAfterMs;
  bool usb;
};
void PrintTo(const WineRestartCase& c, std::ostream* os) { *os << c.name; }

class WineInStepRestart : public ::testing::TestWithParam<WineRestartCase> {};

// The device 600 ms late once (inside the late bound): X's answer comes
// while the new server serves its first request, which must not get it.
TEST_P(WineInStepRestart, TheNextRequestsGetTheirOwnAnswers) {
  const WineRestartCase& c = GetParam();
  if (!WineSuiteReady()) {
    GTEST_SKIP() << "SKIPPED: needs the Wine fixture, server.exe and robust_probe.exe";
  }
  for (int run = 0; run < StepRepeats(); ++run) {
    SCOPED_TRACE("run " + std::to_string(run + 1));
    ASSERT_TRUE(WaitUntilNoneRunning(ServerExeName(), kStartMs));
    RelayConfig config = WindowsRelayConfig();
    config.emulatorOptions = WithUsb({"--delay-ms", "600", "--fault-frames", "1"}, c.usb);
    RelayFixture relay(config);
    ASSERT_TRUE(relay.Start()) << relay.Error();
    const ProgramResult posted = Probe({"post", "17,1,65,83"});
    ASSERT_EQ(posted.exitCode, 0) << posted.out << posted.err;
    // From the moment the device has X (a Windows server takes a moment to
    // write it).
    ASSERT_TRUE(relay.WaitForFrames(1, kStartMs));
    SleepMs(c.killAfterMs);
    ASSERT_TRUE(KillWindowsServer(relay));
    Program restarted;
    ASSERT_TRUE(RestartWindowsServer(restarted));
    const LoopTally loop = ProbeLoop(90, 21);
    EXPECT_EQ(Probe({"shutdown"}).exitCode, 0);
    const ProgramResult end = restarted.Wait(kStartMs * 3);
    EXPECT_EQ(end.exitCode, 0);
    const std::string console = RelayFixture::UnixLineEnds(end.out + end.err);
    EXPECT_EQ(loop.wrong, 0) << loop.lines << console;
    EXPECT_EQ(loop.own, 21) << loop.lines << console;
    EXPECT_EQ(loop.lines.find("0 1 66 0"), std::string::npos) << "X's answer handed on";
  }
}

INSTANTIATE_TEST_SUITE_P(Moments, WineInStepRestart,
                         ::testing::Values(WineRestartCase{"Kill5ms", 5, false},
                                           WineRestartCase{"Kill300ms", 300, false},
                                           WineRestartCase{"UsbKill5ms", 5, true}),
                         [](const ::testing::TestParamInfo<WineRestartCase>& info) {
                           return std::string(info.param.name);
                         });

// A stray byte one byte time after each answer at wire speed, directly
// and through a USB adapter's packets: back-to-back requests get their own
// answer or the empty package, never another's.
TEST(WineInStepStrayBytes, NeverBecomeTheNextAnswer) {
  if (!WineSuiteReady()) {
    GTEST_SKIP() << "SKIPPED: needs the Wine fixture, server.exe and robust_probe.exe";
  }
  for (const bool usb : {false, true}) {
    for (int run = 0; run < StepRepeats(); ++run) {
      SCOPED_TRACE(std::string(usb ? "through USB" : "direct") + ", run " +
                   std::to_string(run + 1));
      ASSERT_TRUE(WaitUntilNoneRunning(ServerExeName(), kStartMs));
      RelayConfig config = WindowsRelayConfig();
      config.emulatorOptions = WithUsb({"--pace", "--extra", "1"}, usb);
      RelayFixture relay(config);
      ASSERT_TRUE(relay.Start()) << relay.Error();
      const LoopTally loop = ProbeLoop(100, usb ? 30 : 100);
      EXPECT_EQ(loop.wrong, 0) << loop.lines;
      EXPECT_GT(loop.own + loop.empty, 0) << loop.lines;
      EXPECT_EQ(Probe({"shutdown"}).exitCode, 0);
    }
  }
}

}  // namespace
}  // namespace robusttest
