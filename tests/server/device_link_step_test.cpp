// The device link keeps the line in step with its requests: a line that may
// still bring an earlier answer is waited quiet before the next write, and
// an answer that comes clearly sooner than this controller answers, with
// bytes still coming in the time its own answer takes, is no answer to this
// request. Against a fake line whose device answers each write on its own
// time.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_line.h"
#include "server/device_link.h"
#include "server_helpers.h"

namespace {

using servertest::FakeLine;
using servertest::kEmpty;
using servertest::Package;
using servertest::StoredElements;

DataPackage ShortRequest(int value) { return Package({17, 1, value, 18 + value}); }

// One exchange whose device answers `value` + 1 after `delayMs`.
bool Exchange(DeviceLink& link, FakeLine& line, int value, std::int64_t delayMs, DataPackage& reply,
              ExchangeReport& report) {
  line.AfterNextWrite(delayMs, {value + 1});
  return link.Exchange(ShortRequest(value), reply, report);
}

// Four exchanges with a controller that answers 30 ms after each request:
// what the link learns of its answer times.
::testing::AssertionResult AnswersIn30Ms(DeviceLink& link, FakeLine& line, DataPackage& reply,
                                         ExchangeReport& report) {
  for (int value = 10; value < 14; ++value) {
    if (!Exchange(link, line, value, 30, reply, report)) {
      return ::testing::AssertionFailure() << "exchange of " << value;
    }
  }
  return ::testing::AssertionSuccess();
}

// An earlier server wrote a request shortly before this one started: its
// answer, on its way, is dropped, and this server's first request goes out
// once the late bound has passed since that write and the line was quiet.
TEST(DeviceLinkQuietLine, AnEarlierServersAnswerIsWaitedOutBeforeTheFirstWrite) {
  struct Case {
    const char* name;
    std::int64_t writtenAgoMs;  // the earlier server's last write
    std::int64_t answerInMs;    // when its answer comes (-1: it came already)
    bool waits;
  };
  for (const Case& c : {Case{"answer on its way", 5, 25, true},
                        Case{"answer late, inside the bound", 200, 500, true},
                        Case{"write long past", 5000, -1, false}}) {
    SCOPED_TRACE(c.name);
    FakeLine line;
    FakeLine::clock = 10000;
    DeviceLink link(line, FakeLine::Now);
    link.AwaitQuietLineAfter(FakeLine::clock - c.writtenAgoMs, 1000);
    if (c.answerInMs >= 0) line.At(FakeLine::clock + c.answerInMs, {66});
    DataPackage reply = {};
    ExchangeReport report;
    EXPECT_TRUE(Exchange(link, line, 90, 3, reply, report));
    EXPECT_EQ(StoredElements(reply), (std::vector<int>{0, 1, 91, 0}));
    EXPECT_EQ(report.settleDroppedBytes, c.answerInMs >= 0 ? 1 : 0);
    if (c.waits) {
      EXPECT_GE(FakeLine::clock, 10000 - c.writtenAgoMs + 1000 + 100);
    } else {
      EXPECT_EQ(line.calls, (std::vector<std::string>{"discard", "write", "read", "read-queued"}));
    }
    // Once: the next request goes out at once.
    line.calls.clear();
    EXPECT_TRUE(Exchange(link, line, 91, 3, reply, report));
    EXPECT_EQ(line.calls.front(), "discard");
    EXPECT_EQ(report.settledMs, 0);
  }
}

// The line one answer behind: a controller that answers 30 ms after each
// request, and an earlier request's answer that lands 5 ms after this
// one's write. Not relayed: the line is waited quiet, and the next
// exchange is in step.
TEST(DeviceLinkInStep, AnAnswerTooSoonWithMoreAfterItIsAnEarlierOnes) {
  FakeLine line;
  DeviceLink link(line, FakeLine::Now);
  DataPackage reply = {};
  ExchangeReport report;
  ASSERT_TRUE(AnswersIn30Ms(link, line, reply, report));
  line.At(FakeLine::clock + 5, {66});
  EXPECT_FALSE(Exchange(link, line, 20, 30, reply, report));
  EXPECT_EQ(StoredElements(reply), kEmpty);
  EXPECT_EQ(report.fault, AnswerFault::OutOfStep);
  EXPECT_NEAR(static_cast<double>(report.soonerUs), 5000, 1000);
  EXPECT_NEAR(static_cast<double>(report.usualUs), 30000, 1000);
  EXPECT_EQ(report.followingBytes, 1);
  EXPECT_TRUE(Exchange(link, line, 21, 30, reply, report));
  EXPECT_EQ(StoredElements(reply), (std::vector<int>{0, 1, 22, 0}));
}

// A controller that gets quicker is no fault: the sooner answer is looked
// behind for as long as its answers take, then relayed, and soon it is the
// usual time.
TEST(DeviceLinkInStep, AControllerThatAnswersSoonerIsRelayed) {
  FakeLine line;
  DeviceLink link(line, FakeLine::Now);
  DataPackage reply = {};
  ExchangeReport report;
  ASSERT_TRUE(AnswersIn30Ms(link, line, reply, report));
  for (int value = 20; value < 26; ++value) {
    const std::int64_t before = FakeLine::clock;
    ASSERT_TRUE(Exchange(link, line, value, 1, reply, report)) << value;
    EXPECT_EQ(StoredElements(reply), (std::vector<int>{0, 1, value + 1, 0}));
    // The first two quick ones are looked behind; later ones are usual.
    if (value >= 22) {
      EXPECT_LE(FakeLine::clock - before, 1) << value;
    }
  }
}

// On a line faster than its rate (a pseudo-terminal), a long request's
// answer comes as soon as a short one's: requests of mixed lengths answered
// at once are all relayed at once, none taken for too soon.
TEST(DeviceLinkInStep, MixedLengthsOnAFastLineAreNeverTooSoon) {
  FakeLine line;
  DeviceLink link(line, FakeLine::Now);
  DataPackage largest = {};
  largest.element[0] = 18;
  largest.element[1] = 128;
  int sum = 18 + 128;
  for (int i = 2; i < 130; ++i) {
    largest.element[i] = 1;
    sum += 1;
  }
  largest.element[130] = static_cast<std::uint16_t>(sum & 0xFF);
  DataPackage reply = {};
  ExchangeReport report;
  for (int i = 0; i < 20; ++i) {
    const std::int64_t before = FakeLine::clock;
    if (i % 3 == 2) {
      // Head 2 1 0, then the checksum and closing bytes of an empty tail.
      line.AfterNextWrite(0, {2, 1, 0, 1, 3});
      ASSERT_TRUE(link.Exchange(largest, reply, report)) << i;
    } else {
      ASSERT_TRUE(Exchange(link, line, 30 + i, 0, reply, report)) << i;
    }
    EXPECT_EQ(FakeLine::clock, before) << "exchange " << i << " was looked behind";
  }
}

// Noise just before a short answer passes for it (a short answer has no
// checksum), and the controller's own answer is then on its way when the
// next request goes out. In a loop of back-to-back requests that costs
// one wrong answer at most, and every later answer is its own request's.
TEST(DeviceLinkInStep, NoiseBeforeAShortAnswerCostsOneExchangeAtMost) {
  for (const std::int64_t noiseMs : {2, 10, 16, 20, 28}) {
    SCOPED_TRACE("noise " + std::to_string(noiseMs) + " ms after the write");
    FakeLine line;
    DeviceLink link(line, FakeLine::Now);
    DataPackage reply = {};
    ExchangeReport report;
    int wrong = 0;
    int lastWrong = -1;
    for (int i = 0; i < 200; ++i) {
      const int value = i % 200 + 1;
      if (i == 10) line.At(FakeLine::clock + noiseMs, {250});
      if (Exchange(link, line, value, 30, reply, report) && reply.element[2] != value + 1) {
        ++wrong;
        lastWrong = i;
      }
    }
    EXPECT_LE(wrong, 1);
    EXPECT_LE(lastWrong, 11);
  }
}

}  // namespace
