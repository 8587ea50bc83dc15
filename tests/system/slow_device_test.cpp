// A controller slower to answer than 50 ms: with --answer-ms above its
// delay every request gets its own answer, natively and as server.exe
// under Wine; without it, or with a wait still too short, each exchange
// gives the empty package, and the cause names the wait and its option.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "channel_probe.h"
#include "device_fault_cases.h"
#include "relay_fixture.h"
#include "robust_helpers.h"
#include "wine_helpers.h"

namespace robusttest {
namespace {

using testsupport::RelayConfig;
using testsupport::RelayFixture;

// Distinct requests, so that an earlier request's answer cannot pass for
// a later one's: short ones answered x + 1, long ones with their data.
Frames SlowDeviceRequests() {
  Frames requests;
  for (int k = 1; k <= 3; ++k) {
    requests.push_back({17, 1, 10 * k, 18 + 10 * k});
    requests.push_back({18, 2, k, 3 * k, 20 + 4 * k});
  }
  return requests;
}

// The emulator's own answer to one of them, as the block then holds it.
Reply OwnAnswer(const std::vector<int>& request) {
  if (request[0] == 17) return {0, 1, request[2] + 1, 0};
  const int a = request[2], b = request[3];
  return {0, 6, 2, a, 2, a, b, (a + 2 + a + b) & 0xFF, 3};
}

struct SlowDeviceCase {
  const char* name;
  std::vector<std::string> serverOptions;
  int delayMs;
  bool answered;      // each request gets its own answer, else the empty package
  const char* cause;  // the "Cause:" line of each exchange, when not answered
};

const SlowDeviceCase kSlowDeviceCases[] = {
    {"AnswerWaitAboveTheDelay", {"--answer-ms=300"}, 200, true, ""},
    {"ClassicWait",
     {},
     200,
     false,
     "Cause: no answer within 50 ms of the request (--answer-ms); what came later was "
     "dropped.\n"},
    {"AnswerWaitBelowTheDelay",
     {"--answer-ms=150"},
     200,
     false,
     "Cause: no answer within 150 ms of the request (--answer-ms); what came later was "
     "dropped.\n"},
    {"SilentWithAnAnswerWait",
     {"--answer-ms=300", "--late-ms=400"},
     -1,
     false,
     "Cause: no answer within 300 ms of the request (--answer-ms), nor within the late bound "
     "(400 ms): the controller is silent.\n"},
};

class SlowDevice : public ::testing::TestWithParam<SlowDeviceCase> {
 protected:
  void Check(bool windowsServer) {
    const SlowDeviceCase& c = GetParam();
    RelayConfig config = windowsServer ? WindowsRelayConfig() : RelayConfig{};
    config.emulatorOptions =
        c.delayMs < 0 ? std::vector<std::string>{"--silent"}
                      : std::vector<std::string>{"--delay-ms", std::to_string(c.delayMs)};
    config.serverOptions = c.serverOptions;
    RelayFixture relay(config);
    ASSERT_TRUE(relay.Start()) << relay.Error();

    const Frames requests = SlowDeviceRequests();
    std::vector<Reply> replies;
    if (windowsServer) {
      std::vector<std::string> args = {"exchange"};
      for (const std::vector<int>& request : requests) args.push_back(Csv(request));
      const testsupport::ProgramResult run = Probe(args);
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
    for (std::size_t i = 0; i < requests.size(); ++i) {
      EXPECT_EQ(replies[i], c.answered ? OwnAnswer(requests[i]) : kEmpty)
          << "exchange " << i + 1 << ": " << Csv(requests[i]);
    }
    ASSERT_TRUE(relay.WaitForFrames(requests.size(), kExchangeBoundMs));
    EXPECT_EQ(relay.Frames(), requests);

    const std::string out = relay.ServerOut();
    const std::vector<Dump> dumps = ParseDumps(out);
    EXPECT_EQ(CountDumps(dumps, Dump::Notice), c.answered ? 0u : requests.size()) << out;
    EXPECT_EQ(CountCauses(out, c.cause), c.answered ? 0u : requests.size()) << out;
    EXPECT_EQ(relay.ServerErr(), "");

    EndTheRun(relay, windowsServer, requests.size());
  }
};

TEST_P(SlowDevice, EachRequestGetsItsOwnAnswerOrTheCauseNamesTheWait) { Check(false); }

INSTANTIATE_TEST_SUITE_P(Robustness, SlowDevice, ::testing::ValuesIn(kSlowDeviceCases),
                         [](const ::testing::TestParamInfo<SlowDeviceCase>& info) {
                           return std::string(info.param.name);
                         });

// server.exe under Wine: the wait is ReadFile's own time-out.
class WineSlowDevice : public SlowDevice {};

TEST_P(WineSlowDevice, EachRequestGetsItsOwnAnswerOrTheCauseNamesTheWait) {
  if (!WineSuiteReady()) {
    GTEST_SKIP() << "SKIPPED: needs the Wine fixture, server.exe and robust_probe.exe";
  }
  Check(true);
}

INSTANTIATE_TEST_SUITE_P(Wine, WineSlowDevice,
                         ::testing::Values(kSlowDeviceCases[0], kSlowDeviceCases[2]),
                         [](const ::testing::TestParamInfo<SlowDeviceCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace robusttest
