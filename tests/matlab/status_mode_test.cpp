// vantrix(6), the state mode, called the way MATLAB calls it: with no
// server, against a server end of the suite (which keeps no state record,
// as an earlier release), and, through the relay harness, against a real
// server (natively, and server.exe under Wine for vantrix.mexw32 and
// vantrix.mexw64). It prints nothing and leaves the channel as it was; its
// ninth output is the console client's text of what it read.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "channel/conduit.h"
#include "child_process.h"
#include "gateway_cases.h"
#include "gateway_loader.h"

using namespace gatewaytest;

namespace {

constexpr double kRunning = 0, kNoServer = 1, kNoRecord = 2;
constexpr std::size_t kNumbers = 19;  // the row's length (matlab/status_mode.h)

std::string TextOf(const std::vector<double>& codes) {
  std::string text;
  for (double code : codes) text += static_cast<char>(static_cast<int>(code));
  return text;
}

TEST(StatusMode, WithoutAServerTellsNoneRunsAndPrintsNothing) {
  if (std::getenv("VANTRIX_RELAY_RUNNING")) GTEST_SKIP() << "a server runs for this run";
  MexFunction gateway = SuiteGateway();
  ASSERT_NE(gateway, nullptr);
  for (int nlhs : {0, 1, 3}) {
    const Outcome outcome = Call(gateway, {Scalar(6)}, nlhs);
    EXPECT_EQ(outcome.printed, "");
    EXPECT_EQ(outcome.first, std::vector<double>{kNoServer}) << nlhs << " outputs";
    EXPECT_EQ(outcome.secondSet, nlhs >= 2);
    EXPECT_TRUE(outcome.second.empty());
    EXPECT_EQ(outcome.thirdSet, nlhs >= 3);
    EXPECT_TRUE(outcome.third.empty());
  }
  // The ninth output: the console client's text of it.
  const Outcome told = Call(gateway, {Scalar(6)}, 9);
  EXPECT_EQ(told.printed, "");
  EXPECT_TRUE(told.lastSet);
  EXPECT_EQ(TextOf(told.last), "No server is running on this channel.\n");
}

// A server end that keeps no record: a server runs, its state untold, and
// the look took neither the ready signal nor the lock.
TEST(StatusMode, AServerWithoutARecordIsToldAsRunningAndKeepsItsSignals) {
  if (std::getenv("VANTRIX_RELAY_RUNNING")) GTEST_SKIP() << "a server runs for this run";
  MexFunction gateway = SuiteGateway();
  ASSERT_NE(gateway, nullptr);
  ComConduit server;
  ASSERT_TRUE(server.StartServer(kChannelKey));
  ASSERT_TRUE(server.CauseEvent(ServerReadyEvent));
  const Outcome outcome = Call(gateway, {Scalar(6)}, 3);
  EXPECT_EQ(outcome.printed, "");
  EXPECT_EQ(outcome.first, std::vector<double>{kNoRecord});
  EXPECT_TRUE(outcome.second.empty());
  EXPECT_EQ(TextOf(Call(gateway, {Scalar(6)}, 9).last),
            "A server is running on this channel; it keeps no state record (an earlier release, "
            "or it is just starting).\n");
  EXPECT_EQ(server.WaitEvent(ServerReadyEvent, 0), WaitTaken) << "the ready signal was taken";
  EXPECT_EQ(server.WaitEvent(RequestEvent, 0), WaitFailed) << "a request was signalled";
  server.Shutdown();
}

// Against a real server started for the run (its default late bound): the
// state before and after one exchange through the module.
TEST(StatusRoundTrip, TellsTheServersProcessPortAndExchanges) {
  if (!std::getenv("VANTRIX_RELAY_RUNNING")) GTEST_SKIP() << "no server started for this run";
  MexFunction gateway = SuiteGateway();
  ASSERT_NE(gateway, nullptr);
  const Outcome before = Call(gateway, {Scalar(6)}, 3);
  ASSERT_EQ(before.first, std::vector<double>{kRunning});
  ASSERT_EQ(before.second.size(), kNumbers);

  Outcome exchange = Call(gateway, {Scalar(5), Row({17, 1, 65, 83})}, 3);
  const std::int64_t deadline = testsupport::MonotonicMs() + 10000;
  while (exchange.first != std::vector<double>{0} && testsupport::MonotonicMs() < deadline) {
    exchange = Call(gateway, {Scalar(5), Row({17, 1, 65, 83}), Scalar(exchange.third[0])}, 3);
  }
  ASSERT_EQ(exchange.first, std::vector<double>{0});

  const Outcome status = Call(gateway, {Scalar(6)}, 3);
  EXPECT_EQ(status.printed, "");
  ASSERT_EQ(status.first, std::vector<double>{kRunning});
  ASSERT_EQ(status.second.size(), kNumbers);
  EXPECT_EQ(status.secondRows, 1u);
  EXPECT_GT(status.second[0], 0) << "process id";
  EXPECT_GT(status.second[1], 1.7e9) << "started, in seconds since 1970";
  EXPECT_GE(status.second[2], before.second[2]) << "uptime";
  EXPECT_LT(status.second[2], 600) << "uptime";
  EXPECT_EQ(status.second[3], 1000) << "late bound";
  EXPECT_EQ(status.second[4], before.second[4] + 1) << "exchanges: one more";
  EXPECT_EQ(status.second[5], 1) << "port open";
  // The same server, and no broken answer since.
  for (std::size_t i : {std::size_t{0}, std::size_t{1}, std::size_t{3}, std::size_t{6}}) {
    EXPECT_EQ(status.second[i], before.second[i]) << "number " << i;
  }
  for (std::size_t i = 7; i < 15; ++i) {
    EXPECT_EQ(status.second[i], before.second[i]) << "cause " << i - 7;
  }
  // The line's timing: the classic answer wait and rate.
  EXPECT_EQ(status.second[15], 50) << "answer wait";
  EXPECT_EQ(status.second[16], 115200) << "rate";
  // Live: its last look at the channel within its slice, not overdue.
  EXPECT_GE(status.second[17], 0) << "ms since the last look";
  EXPECT_LE(status.second[17], 1500) << "ms since the last look";
  EXPECT_EQ(status.second[18], 0) << "overdue";
  const std::string port = TextOf(status.third);
#if defined(_WIN32)
  EXPECT_EQ(port, "COM3");
#else
  EXPECT_EQ(port.compare(0, 1, "/"), 0) << port;
#endif
  EXPECT_EQ(TextOf(before.third), port);

  // The client's text of the same record, from the module's own copy of
  // the report: its lines name what the numbers hold.
  const Outcome told = Call(gateway, {Scalar(6)}, 9);
  ASSERT_EQ(told.first, std::vector<double>{kRunning});
  ASSERT_EQ(told.second.size(), kNumbers);
  const std::string text = TextOf(told.last);
  EXPECT_EQ(text.rfind("A server is running on this channel.\n", 0), 0u) << text;
  for (const std::string& line :
       {"\nProcess:    " + std::to_string(static_cast<long long>(told.second[0])) + "\n",
        "\nPort:       " + port + " (open)\n",
        "\nExchanges:  " + std::to_string(static_cast<long long>(told.second[4])) + " relayed\n",
        std::string("\nLate bound: 1000 ms\nWait:       50 ms for an answer\n"
                    "Line:       115200 baud, 8N1\n"),
        std::string("\nLive:       yes, last looked ")}) {
    EXPECT_NE(text.find(line), std::string::npos) << line << " not in\n" << text;
  }
}

}  // namespace
