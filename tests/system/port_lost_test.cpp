// The port lost and found again, natively and for server.exe under Wine:
// reported once, every request answered with the empty package at once
// while it is away, and relayed again, with the line set anew, by the same
// server once it is back; a device swapped between two requests costs none.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "channel_probe.h"
#include "line_report.h"
#include "relay_fixture.h"
#include "robust_helpers.h"
#include "wine_helpers.h"
#include "device_fault_cases.h"

namespace robusttest {
namespace {

using testsupport::RelayConfig;
using testsupport::RelayFixture;

// The port goes (the emulator killed, its link removed, as an adapter
// pulled out) and comes back (a new emulator behind the same link). The
// failure is reported once, with the platform's code; meanwhile every
// request gets the empty package at once; once the port is there again the
// same server process says so and relays its answers.
const char kBackLine[] = "\nCom port open again.\n";
constexpr std::int64_t kAwayBoundMs = 150;

std::size_t Occurrences(const std::string& text, const std::string& what) {
  std::size_t count = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
    ++count;
  }
  return count;
}

TEST(PortLost, ReportedOnceAnsweredAtOnceWhileAwayAndReopenedWhenBack) {
  RelayConfig config;
  config.throughLink = true;
  RelayFixture relay(config);
  ASSERT_TRUE(relay.Start()) << relay.Error();
  const pid_t server = relay.Server().Pid();
  EXPECT_EQ(TimedExchange(kShort).reply, kShortOwn);

  relay.LoseEmulator();
  std::int64_t slowest = 0;
  for (int i = 0; i < 5; ++i) {
    const TimedReply away = TimedExchange(kShort);
    EXPECT_EQ(away.reply, kEmpty) << "exchange " << i << " while away";
    EXPECT_LT(away.ms, kAwayBoundMs) << "exchange " << i << " while away";
    slowest = std::max(slowest, away.ms);
  }
  std::printf("  port away: the slowest of 5 exchanges took %lld ms\n",
              static_cast<long long>(slowest));
  const std::string failure =
      "\nCan't write to com port.\nWriteFile failed with error 5.\n"
      "Error 5 means: Input/output error.\n";
  EXPECT_EQ(relay.ServerErr(), failure);
  EXPECT_EQ(Occurrences(relay.ServerOut(), kBackLine), 0u);

  ASSERT_TRUE(relay.BringEmulatorBack()) << relay.Error();
  EXPECT_EQ(TimedExchange(kNextShort).reply, kNextShortOwn);
  EXPECT_EQ(TimedExchange(kLong).reply, kLongOwn);
  ASSERT_TRUE(relay.WaitForFrames(2, kExchangeBoundMs));
  EXPECT_EQ(relay.Frames(), (Frames{kNextShort, kLong}));
  EXPECT_EQ(relay.Server().Pid(), server);
  EXPECT_TRUE(relay.ServerRunning());
  EXPECT_EQ(Occurrences(relay.ServerOut(), kBackLine), 1u) << relay.ServerOut();
  EXPECT_EQ(CountDumps(ParseDumps(relay.ServerOut()), Dump::Notice), 5u);
  ExpectCleanShutdown(relay, 8, failure);
}

// The port comes back reset, at 9600 7E2 with flow control, canonical
// input and echo (--foreign-line, as BringEmulatorBack starts it): after
// the next exchange the line reads back 115200 8N1 raw from the device's
// side.
TEST(PortLost, TheLineIsSetAgainWhenThePortComesBack) {
  RelayConfig config;
  config.throughLink = true;
  const std::string report = (std::filesystem::temp_directory_path() /
                              ("port-back-report-" + std::to_string(getpid()))).string();
  config.emulatorOptions = {"--line-report", report};
  RelayFixture relay(config);
  ASSERT_TRUE(relay.Start()) << relay.Error();
  EXPECT_EQ(TimedExchange(kShort).reply, kShortOwn);
  relay.LoseEmulator();
  EXPECT_EQ(TimedExchange(kShort).reply, kEmpty) << "while away";
  std::filesystem::remove(report);
  ASSERT_TRUE(relay.BringEmulatorBack()) << relay.Error();
  EXPECT_EQ(TimedExchange(kNextShort).reply, kNextShortOwn);
  const std::string line = testsupport::LastReportLine(report);
  std::filesystem::remove(report);
  ASSERT_FALSE(line.empty()) << "the device that came back reported no line settings";
  EXPECT_EQ(testsupport::LineMismatches(line), "") << line;
}

// The device swapped between two requests (the emulator replaced behind the
// same link) once the late bound has passed since the last request: the
// next request's write fails before a byte goes out, the port is opened
// again at once and the request written on it. No request fails, and the
// new device gets each request once. With the default late bound and with
// the lowest one.
struct SwapCase {
  const char* name;
  std::vector<std::string> serverOptions;
  int pauseMs;  // after the last request, before the next: past its late bound
};
void PrintTo(const SwapCase& c, std::ostream* os) { *os << c.name; }

const char kResentLine[] =
    "The request's first write failed before a byte of it went out (WriteFile failed with "
    "error 5): it was written once, on the port opened again.\n";

class PortSwapped : public ::testing::TestWithParam<SwapCase> {};

TEST_P(PortSwapped, BetweenTwoRequestsCostsNoFailedRequest) {
  RelayConfig config;
  config.throughLink = true;
  config.serverOptions = GetParam().serverOptions;
  RelayFixture relay(config);
  ASSERT_TRUE(relay.Start()) << relay.Error();
  EXPECT_EQ(TimedExchange(kShort).reply, kShortOwn);

  relay.LoseEmulator();
  ASSERT_TRUE(relay.BringEmulatorBack()) << relay.Error();
  usleep(static_cast<useconds_t>(GetParam().pauseMs) * 1000);
  EXPECT_EQ(TimedExchange(kNextShort).reply, kNextShortOwn);
  EXPECT_EQ(TimedExchange(kLong).reply, kLongOwn);
  ASSERT_TRUE(relay.WaitForFrames(2, kExchangeBoundMs));
  EXPECT_EQ(relay.Frames(), (Frames{kNextShort, kLong})) << "each request once";
  EXPECT_EQ(relay.ServerErr(), "") << "no request failed";
  EXPECT_EQ(Occurrences(relay.ServerOut(), kBackLine), 1u) << relay.ServerOut();
  EXPECT_EQ(Occurrences(relay.ServerOut(), kResentLine), 1u) << relay.ServerOut();
  EXPECT_EQ(CountDumps(ParseDumps(relay.ServerOut()), Dump::Notice), 0u);
  ExpectCleanShutdown(relay, 3);
}

INSTANTIATE_TEST_SUITE_P(Swaps, PortSwapped,
                         ::testing::Values(SwapCase{"DefaultLateBound", {}, 1100},
                                           SwapCase{"LowestLateBound", {"--late-ms", "100"}, 250}),
                         [](const ::testing::TestParamInfo<SwapCase>& info) {
                           return std::string(info.param.name);
                         });

// Swapped while the answer to the last request could still come (within
// its late bound): the classic failure for the next request, which never
// reaches the new device, and the one after it waits the line quiet and is
// answered.
TEST(PortSwapped, WithinTheLateBoundFailsTheNextRequestAsBefore) {
  RelayConfig config;
  config.throughLink = true;
  config.serverOptions = {"--late-ms", "2500"};
  RelayFixture relay(config);
  ASSERT_TRUE(relay.Start()) << relay.Error();
  EXPECT_EQ(TimedExchange(kShort).reply, kShortOwn);

  relay.LoseEmulator();
  ASSERT_TRUE(relay.BringEmulatorBack()) << relay.Error();
  EXPECT_EQ(TimedExchange(kNextShort).reply, kEmpty);
  EXPECT_EQ(TimedExchange(kLong).reply, kLongOwn);
  ASSERT_TRUE(relay.WaitForFrames(1, kExchangeBoundMs));
  EXPECT_EQ(relay.Frames(), (Frames{kLong}));
  const std::string failure =
      "\nCan't write to com port.\nWriteFile failed with error 5.\n"
      "Error 5 means: Input/output error.\n";
  EXPECT_EQ(relay.ServerErr(), failure);
  EXPECT_EQ(Occurrences(relay.ServerOut(), kResentLine), 0u) << relay.ServerOut();
  EXPECT_EQ(Occurrences(relay.ServerOut(), kBackLine), 1u) << relay.ServerOut();
  ExpectCleanShutdown(relay, 3, failure);
}

// server.exe under Wine: Wine's ReadFile on a COM port whose terminal lost
// its other end still ends by its time-out with nothing, WriteFile fails
// with ERROR_NOT_READY (21), and the port opens again by its name once
// dosdevices/com3 leads to a new terminal.
TEST(WinePortLost, ReportedOnceAnsweredAtOnceWhileAwayAndReopenedWhenBack) {
  if (!WineSuiteReady()) {
    GTEST_SKIP() << "SKIPPED: needs the Wine fixture, server.exe and robust_probe.exe";
  }
  RelayConfig config;
  config.windowsServer = true;
  RelayFixture relay(config);
  ASSERT_TRUE(relay.Start()) << relay.Error();
  testsupport::ProgramResult run = Probe({"exchange", Csv(kShort)});
  EXPECT_EQ(run.out, "0 1 6 0\n") << run.err;

  relay.LoseEmulator();
  const std::string request = Csv(kShort);
  run = Probe({"timed-exchange", request, request, request, request, request});
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
  const std::string out = RelayFixture::UnixLineEnds(run.out);
  std::size_t lines = 0;
  for (std::size_t start = 0, end; (end = out.find('\n', start)) != std::string::npos;
       start = end + 1, ++lines) {
    int ms = -1;
    const std::string line = out.substr(start, end - start);
    EXPECT_EQ(std::sscanf(line.c_str(), "0 0 0 in %d ms", &ms), 1) << line;
    EXPECT_GE(ms, 0) << line;
    EXPECT_LT(ms, kAwayBoundMs) << line;
  }
  EXPECT_EQ(lines, 5u) << out;
  std::printf("  port away under Wine:\n%s", out.c_str());
  const std::string failure =
      "\nCan't write to com port.\nWriteFile failed with error 21.\nError 21 means: Not ready.\n";
  EXPECT_TRUE(relay.WaitForServerOutput(failure, kStartMs, true)) << relay.ServerErr();

  ASSERT_TRUE(relay.BringEmulatorBack()) << relay.Error();
  run = Probe({"exchange", Csv(kNextShort), Csv(kLong)});
  EXPECT_EQ(RelayFixture::UnixLineEnds(run.out), "0 1 10 0\n0 6 2 7 2 7 9 25 3\n") << run.err;
  ASSERT_TRUE(relay.WaitForFrames(2, kExchangeBoundMs));
  EXPECT_EQ(relay.Frames(), (Frames{kNextShort, kLong}));
  EXPECT_TRUE(relay.ServerRunning());
  EXPECT_EQ(Occurrences(relay.ServerOut(), kBackLine), 1u) << relay.ServerOut();

  EXPECT_EQ(Probe({"shutdown"}).exitCode, 0);
  const testsupport::ProgramResult end = relay.WaitForServerExit(kStartMs * 3);
  EXPECT_EQ(end.exitCode, 0);
  EXPECT_EQ(end.err, failure);
  EXPECT_EQ(CountDumps(ParseDumps(end.out), Dump::Notice), 5u);
}

// server.exe under Wine, the device swapped past the late bound: Wine's
// WriteFile refuses the write on the terminal that lost its other end, and
// the port opens again at once on the new one (dosdevices/com3 now leads
// there). No request fails.
TEST(WinePortSwapped, BetweenTwoRequestsCostsNoFailedRequest) {
  if (!WineSuiteReady()) {
    GTEST_SKIP() << "SKIPPED: needs the Wine fixture, server.exe and robust_probe.exe";
  }
  RelayConfig config;
  config.windowsServer = true;
  config.serverOptions = {"--late-ms", "100"};
  RelayFixture relay(config);
  ASSERT_TRUE(relay.Start()) << relay.Error();
  testsupport::ProgramResult run = Probe({"exchange", Csv(kShort)});
  EXPECT_EQ(run.out, "0 1 6 0\n") << run.err;

  relay.LoseEmulator();
  ASSERT_TRUE(relay.BringEmulatorBack()) << relay.Error();
  usleep(250 * 1000);
  run = Probe({"exchange", Csv(kNextShort), Csv(kLong)});
  EXPECT_EQ(RelayFixture::UnixLineEnds(run.out), "0 1 10 0\n0 6 2 7 2 7 9 25 3\n") << run.err;
  ASSERT_TRUE(relay.WaitForFrames(2, kExchangeBoundMs));
  EXPECT_EQ(relay.Frames(), (Frames{kNextShort, kLong})) << "each request once";
  EXPECT_EQ(Occurrences(relay.ServerOut(), kBackLine), 1u) << relay.ServerOut();
  EXPECT_NE(relay.ServerOut().find("The request's first write failed before a byte of it went "
                                   "out (WriteFile failed with error "),
            std::string::npos)
      << relay.ServerOut();

  EXPECT_EQ(Probe({"shutdown"}).exitCode, 0);
  const testsupport::ProgramResult end = relay.WaitForServerExit(kStartMs * 3);
  EXPECT_EQ(end.exitCode, 0);
  EXPECT_EQ(end.err, "") << "no request failed";
  EXPECT_EQ(CountDumps(ParseDumps(end.out), Dump::Notice), 0u);
}

}  // namespace
}  // namespace robusttest
