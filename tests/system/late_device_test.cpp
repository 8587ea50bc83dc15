// A device that answers late: whatever comes after an answer broke off is
// dropped until the late bound has passed and the line has been quiet, and
// reported with how many bytes came and how late; the next request always
// gets its own answer.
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

// After an answer that broke off the server drops what the line brings
// until 1 s after the request's write and 100 ms of quiet, and says so when
// it dropped bytes. The console line: "Dropped N late byte(s), the first M
// ms after the request was written."; gives N and M, or {0, -1} without it.
std::vector<std::pair<int, int>> DroppedLines(const std::string& out) {
  std::vector<std::pair<int, int>> lines;
  const std::string head = "Dropped ";
  for (std::size_t at = out.find(head); at != std::string::npos; at = out.find(head, at + 1)) {
    int count = 0, ms = -1;
    if (std::sscanf(out.c_str() + at, "Dropped %d late byte(s), the first %d ms after the request "
                                      "was written.\n\n", &count, &ms) == 2) {
      lines.push_back({count, ms});
    }
  }
  return lines;
}


// A device late by anything from 60 ms to 1 s for one answer, the next
// request posted as soon as the first one's reply is stored: the late
// answer is dropped and reported, and the next request gets its own. (A
// server held up on a loaded machine may still catch a 60 ms answer whole.)
TEST(LateDevice, AnAnswerLateByUpToOneSecondNeverGoesToTheNextRequest) {
  for (int delay : {60, 120, 160, 250, 300, 500, 800, 1000}) {
    SCOPED_TRACE("late by " + std::to_string(delay) + " ms");
    RelayConfig config;
    config.emulatorOptions = {"--delay-ms", std::to_string(delay), "--fault-frames", "1"};
    RelayFixture relay(config);
    ASSERT_TRUE(relay.Start()) << relay.Error();
    const TimedReply late = TimedExchange(kShort);
    const TimedReply next = TimedExchange(kNextShort);
    EXPECT_TRUE(late.reply == kEmpty || (delay <= 80 && late.reply == kShortOwn))
        << ::testing::PrintToString(late.reply);
    EXPECT_EQ(next.reply, kNextShortOwn);
    ASSERT_TRUE(relay.WaitForFrames(2, kExchangeBoundMs));
    EXPECT_EQ(relay.Frames(), (Frames{kShort, kNextShort}));
    const auto dropped = DroppedLines(relay.ServerOut());
    if (late.reply == kEmpty) {
      ASSERT_EQ(dropped.size(), 1u) << relay.ServerOut();
      EXPECT_EQ(dropped[0].first, 1);
      // Timed from the end of the write, the device's delay from the frame's
      // arrival: never earlier, and well within the quarantine.
      EXPECT_GE(dropped[0].second, delay - 5);
      EXPECT_LE(dropped[0].second, delay + 400);
      EXPECT_GE(late.ms, 1000);
    } else {
      EXPECT_TRUE(dropped.empty());
    }
    std::printf("  late by %4d ms: reply %s in %lld ms, dropped %s; next %s in %lld ms\n", delay,
                ::testing::PrintToString(late.reply).c_str(), static_cast<long long>(late.ms),
                dropped.empty() ? "none" : (std::to_string(dropped[0].second) + " ms late").c_str(),
                ::testing::PrintToString(next.reply).c_str(), static_cast<long long>(next.ms));
    EXPECT_EQ(relay.ServerErr(), "");
    ExpectCleanShutdown(relay, 2);
  }
}

// Always 250 ms late, with a distinct answer to each request: each request
// gets the empty package, never an answer to an earlier one.
TEST(LateDevice, AlwaysLateNeverHandsAnEarlierAnswerOn) {
  RelayConfig config;
  config.emulatorOptions = {"--delay-ms", "250"};
  RelayFixture relay(config);
  ASSERT_TRUE(relay.Start()) << relay.Error();
  Frames sent;
  for (int k = 1; k <= 10; ++k) {
    const std::vector<int> request = {17, 1, 10 * k, 18 + 10 * k};  // answered 10 k + 1
    const TimedReply got = TimedExchange(request);
    EXPECT_EQ(got.reply, kEmpty) << "exchange " << k;
    EXPECT_GE(got.ms, 1000) << "exchange " << k;
    sent.push_back(request);
  }
  ASSERT_TRUE(relay.WaitForFrames(sent.size(), kExchangeBoundMs));
  EXPECT_EQ(relay.Frames(), sent);
  const auto dropped = DroppedLines(relay.ServerOut());
  ASSERT_EQ(dropped.size(), sent.size());
  for (const auto& line : dropped) {
    EXPECT_EQ(line.first, 1);
    EXPECT_GE(line.second, 245);
    EXPECT_LE(line.second, 650);
  }
  EXPECT_EQ(relay.ServerErr(), "");
  ExpectCleanShutdown(relay, sent.size());
}

}  // namespace
}  // namespace robusttest
