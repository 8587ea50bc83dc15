// The line's rate (--baud): a controller at 9600 baud, or at a rate termios
// has no constant for, gets every request answered with its own answer, the
// emulator pacing its bytes at that rate; the startup line and the line's
// settings on the device's side show the rate the server set. A rate the
// port does not take ends the start before "Startup done.", named. Natively
// and as server.exe under Wine.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "channel_probe.h"
#include "device_fault_cases.h"
#include "line_report.h"
#include "relay_fixture.h"
#include "robust_helpers.h"
#include "wine_helpers.h"

namespace robusttest {
namespace {

using testsupport::ProgramResult;
using testsupport::RelayConfig;
using testsupport::RelayFixture;

// A long request whose frame nearly fills the block (120 payload bytes):
// at 9600 baud it and its answer's head take 131 ms on the wire, more than
// the classic 50 ms wait.
std::vector<int> LongRequest(int first) {
  std::vector<int> request = {18, 120};
  int sum = 18 + 120;
  for (int i = 0; i < 120; ++i) {
    request.push_back((first + i) & 0xFF);
    sum += request.back();
  }
  request.push_back(sum & 0xFF);
  return request;
}

// Distinct requests, so that an earlier request's answer cannot pass for a
// later one's.
Frames RateRequests() {
  return {{17, 1, 10, 28}, LongRequest(40), {18, 2, 3, 9, 32}, {17, 1, 20, 38}, LongRequest(90)};
}

// The emulator's own answer, as the block then holds it: a short one the
// payload's first byte + 1; a long one 2, that byte, the count, the
// payload, its checksum (byte, count and data) and 3.
Reply OwnAnswer(const std::vector<int>& request) {
  if (request[0] == 17) return {0, 1, request[2] + 1, 0};
  const int count = request[1];
  Reply reply = {0, count + 4, 2, request[2], count};
  int sum = request[2] + count;
  for (int i = 0; i < count; ++i) {
    reply.push_back(request[2 + i]);
    sum += request[2 + i];
  }
  reply.push_back(sum & 0xFF);
  reply.push_back(3);
  return reply;
}

std::string ReportPath(const char* name) {
  return (std::filesystem::temp_directory_path() /
          ("line-rate-" + std::string(name) + "-" + std::to_string(getpid())))
      .string();
}

struct PacedCase {
  const char* name;
  std::vector<std::string> serverOptions;
  const char* baud;  // the emulator's pace, and the rate the startup line shows
  int waitMs;        // the answer wait the long requests' cause names; 0: all answered
};

const PacedCase kPacedCases[] = {
    // The wait not given follows the rate.
    {"At9600", {"--baud=9600"}, "9600", 0},
    {"At250000", {"--baud=250000"}, "250000", 0},
    // The classic wait given at 9600: the long requests' answers cannot
    // have come in it.
    {"At9600WithTheClassicWait", {"--baud=9600", "--answer-ms=50"}, "9600", 50},
};

class PacedLine : public ::testing::TestWithParam<PacedCase> {
 protected:
  void Check(bool windowsServer) {
    const PacedCase& c = GetParam();
    const std::string report = ReportPath(c.name);
    RelayConfig config = windowsServer ? WindowsRelayConfig() : RelayConfig{};
    config.emulatorOptions = {"--pace", "--baud", c.baud, "--line-report", report};
    config.serverOptions = c.serverOptions;
    RelayFixture relay(config);
    ASSERT_TRUE(relay.Start()) << relay.Error();
    EXPECT_NE(relay.ServerOut().find(std::string("\nBaud rate: ") + c.baud + "\n\nStartup done.\n"),
              std::string::npos)
        << relay.ServerOut();
    EXPECT_TRUE(relay.Emulator().WaitForOutput(
        std::string("emulator: paced at ") + c.baud + " baud, 8N1", kStartMs, true))
        << relay.Emulator().Err();

    const Frames requests = RateRequests();
    std::vector<Reply> replies;
    if (windowsServer) {
      std::vector<std::string> args = {"exchange"};
      for (const std::vector<int>& request : requests) args.push_back(Csv(request));
      const ProgramResult run = Probe(args);
      ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
      const std::string out = RelayFixture::UnixLineEnds(run.out);
      std::size_t start = 0;
      for (std::size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1) {
        replies.push_back(ParseReply(out.substr(start, end - start)));
      }
    } else {
      for (const std::vector<int>& request : requests) {
        replies.push_back(TimedExchange(request).reply);
      }
    }
    ASSERT_EQ(replies.size(), requests.size());
    std::size_t broken = 0;
    for (std::size_t i = 0; i < requests.size(); ++i) {
      const bool answered = c.waitMs == 0 || requests[i][1] < 100;
      if (!answered) ++broken;
      EXPECT_EQ(replies[i], answered ? OwnAnswer(requests[i]) : kEmpty)
          << "exchange " << i + 1 << ": " << Csv(requests[i]);
    }
    ASSERT_TRUE(relay.WaitForFrames(requests.size(), kExchangeBoundMs));
    EXPECT_EQ(relay.Frames(), requests);
    // The device's side of the line: the rate the server set on it.
    const std::string line = testsupport::LastReportLine(report);
    EXPECT_EQ(line.rfind(std::string("speed=") + c.baud + " ", 0), 0u) << line;
    std::filesystem::remove(report);

    const std::string out = relay.ServerOut();
    const std::string cause = "Cause: no answer within " + std::to_string(c.waitMs) +
                              " ms of the request (--answer-ms); what came later was dropped.\n";
    EXPECT_EQ(CountCauses(out, cause), broken) << out;
    EXPECT_EQ(relay.ServerErr(), "");

    EndTheRun(relay, windowsServer, requests.size());
  }
};

TEST_P(PacedLine, EachRequestGetsItsOwnAnswerAtTheRateSet) { Check(false); }

INSTANTIATE_TEST_SUITE_P(Robustness, PacedLine, ::testing::ValuesIn(kPacedCases),
                         [](const ::testing::TestParamInfo<PacedCase>& info) {
                           return std::string(info.param.name);
                         });

// server.exe under Wine: the rate is the DCB's, on the terminal Wine maps.
class WinePacedLine : public PacedLine {};

TEST_P(WinePacedLine, EachRequestGetsItsOwnAnswerAtTheRateSet) {
  if (!WineSuiteReady()) {
    GTEST_SKIP() << "SKIPPED: needs the Wine fixture, server.exe and robust_probe.exe";
  }
  Check(true);
}

INSTANTIATE_TEST_SUITE_P(Wine, WinePacedLine, ::testing::Values(kPacedCases[0]),
                         [](const ::testing::TestParamInfo<PacedCase>& info) {
                           return std::string(info.param.name);
                         });

// The standard rates from 1200 to 921600 and beyond: each is set on the
// line (the device's side shows it once a frame came), the startup line
// shows it, and an exchange is answered.
class StandardRate : public ::testing::TestWithParam<const char*> {
 protected:
  void Check(bool windowsServer) {
    const std::string baud = GetParam();
    const std::string report = ReportPath(("standard-" + baud).c_str());
    RelayConfig config = windowsServer ? WindowsRelayConfig() : RelayConfig{};
    config.emulatorOptions = {"--line-report", report};
    config.serverOptions = {"--baud=" + baud, "--quiet"};
    RelayFixture relay(config);
    ASSERT_TRUE(relay.Start()) << relay.Error();
    EXPECT_NE(relay.ServerOut().find("\nBaud rate: " + baud + "\n\nStartup done.\n"),
              std::string::npos)
        << relay.ServerOut();
    const std::vector<int> request = {17, 1, 10, 28};
    if (windowsServer) {
      const ProgramResult run = Probe({"exchange", Csv(request)});
      EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
      EXPECT_EQ(ParseReply(RelayFixture::UnixLineEnds(run.out).substr(0, run.out.find('\n'))),
                OwnAnswer(request))
          << run.out;
    } else {
      EXPECT_EQ(TimedExchange(request).reply, OwnAnswer(request));
    }
    ASSERT_TRUE(relay.WaitForFrames(1, kExchangeBoundMs));
    const std::string line = testsupport::LastReportLine(report);
    EXPECT_EQ(line.rfind("speed=" + baud + " ", 0), 0u) << line;
    std::filesystem::remove(report);
    if (windowsServer) {
      EXPECT_EQ(Probe({"shutdown"}).exitCode, 0);
      EXPECT_EQ(relay.WaitForServerExit(kStartMs * 3).exitCode, 0);
    }
  }
};

TEST_P(StandardRate, IsSetShownAndAnswered) { Check(false); }

INSTANTIATE_TEST_SUITE_P(Robustness, StandardRate,
                         ::testing::Values("1200", "2400", "4800", "19200", "38400", "57600",
                                           "230400", "460800", "921600", "1500000"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string("Baud") + info.param;
                         });

class WineStandardRate : public StandardRate {};

TEST_P(WineStandardRate, IsSetShownAndAnswered) {
  if (!WineSuiteReady()) {
    GTEST_SKIP() << "SKIPPED: needs the Wine fixture, server.exe and robust_probe.exe";
  }
  Check(true);
}

INSTANTIATE_TEST_SUITE_P(Wine, WineStandardRate, ::testing::Values("1200", "921600"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string("Baud") + info.param;
                         });

// A rate the port does not take: the port step's messages, the rate named
// (and, where the driver set another, that one), exit code 1, before the
// channel is made.
struct RefusedCase {
  const char* name;
  const char* baud;
  const char* code;       // SetCommState's error: EINVAL, ERROR_INVALID_PARAMETER
  const char* driverSet;  // what the driver set instead, as the line tells it
};

const RefusedCase kNativeRefusals[] = {
    {"NoRate", "0", "22", ""},
};
// Wine's serial layer sets only the rates termios has constants for, and
// leaves the line at 38400 for any other.
const RefusedCase kWineRefusals[] = {
    {"NoRate", "0", "87", ""},
    {"NonStandard", "250000", "87", " (its driver set 38400 baud)"},
};

class RefusedRate : public ::testing::TestWithParam<RefusedCase> {
 protected:
  void Check(bool windowsServer) {
    const RefusedCase& c = GetParam();
    RelayConfig config = windowsServer ? WindowsRelayConfig() : RelayConfig{};
    config.serverOptions = {std::string("--baud=") + c.baud};
    RelayFixture relay(config);
    ASSERT_TRUE(relay.StartEmulator()) << relay.Error();
    EXPECT_FALSE(relay.StartServer()) << relay.ServerOut();
    const ProgramResult server = relay.WaitForServerExit(kStartMs);
    EXPECT_EQ(server.exitCode, 1) << server.out << server.err;
    EXPECT_EQ(server.out.find("Startup done."), std::string::npos) << server.out;
    const std::string port = windowsServer ? std::string("COM3") : relay.ServerPortPath();
    EXPECT_EQ(server.out, "\nPort: " + port + "\n");
    EXPECT_EQ(server.err,
              std::string("\nCan't configure com port.\nSetCommState failed with error ") + c.code +
                  ".\nThe port does not run at " + c.baud + " baud" + c.driverSet +
                  ": give --baud a rate that both the port and the controller "
                  "take.\n");
    // No channel was made: a client finds no server.
    if (!windowsServer) {
      const ProgramResult status = RunClient({"--status"});
      EXPECT_EQ(status.out, "No server is running on this channel.\n") << status.err;
    }
  }
};

TEST_P(RefusedRate, EndsTheStartNamingTheRate) { Check(false); }

INSTANTIATE_TEST_SUITE_P(Robustness, RefusedRate, ::testing::ValuesIn(kNativeRefusals),
                         [](const ::testing::TestParamInfo<RefusedCase>& info) {
                           return std::string(info.param.name);
                         });

class WineRefusedRate : public RefusedRate {};

TEST_P(WineRefusedRate, EndsTheStartNamingTheRate) {
  if (!WineSuiteReady()) {
    GTEST_SKIP() << "SKIPPED: needs the Wine fixture, server.exe and robust_probe.exe";
  }
  Check(true);
}

INSTANTIATE_TEST_SUITE_P(Wine, WineRefusedRate, ::testing::ValuesIn(kWineRefusals),
                         [](const ::testing::TestParamInfo<RefusedCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace robusttest
