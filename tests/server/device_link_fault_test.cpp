// The device link against a fake line, with faults staged: answers that
// break off or come late, the quarantine of the line after them and its
// report, and a port that fails and is opened again.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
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

// Answers that break off. The first read that brings fewer bytes than it
// asked for ends the answer (no more reads for it), and so does a count
// above 124; then everything the line brings is dropped until it has been
// quiet 100 ms from 1 s after the write on, and the reply is the empty
// package.
struct BrokenAnswer {
  const char* name;
  std::uint16_t command;
  std::vector<int> sent;
  std::vector<std::size_t> answerReads;
  int dropped;  // bytes of it still queued when the answer ended
};
void PrintTo(const BrokenAnswer& c, std::ostream* os) { *os << c.name; }

class DeviceLinkBrokenAnswer : public ::testing::TestWithParam<BrokenAnswer> {};

DataPackage RequestFor(std::uint16_t command) {
  return command == 17 ? Package({17, 1, 5, 23}) : Package({18, 1, 5, 24});
}

TEST_P(DeviceLinkBrokenAnswer, EndsTheAnswerQuarantinesTheLineAndGivesTheEmptyPackage) {
  const BrokenAnswer& c = GetParam();
  FakeLine line;
  DeviceLink link(line, FakeLine::Now);
  // Sent right after the frame.
  for (int b : c.sent) line.scheduled.push_back({1, static_cast<std::uint8_t>(b)});
  DataPackage reply = Package({0, 6, 7, 9, 2, 1, 2, 3, 4});  // an earlier reply
  ExchangeReport report;
  EXPECT_FALSE(link.Exchange(RequestFor(c.command), reply, report));
  EXPECT_EQ(StoredElements(reply), kEmpty);
  EXPECT_EQ(reply.element[3], 0);
  ASSERT_GE(line.readSizes.size(), c.answerReads.size());
  EXPECT_EQ(std::vector<std::size_t>(line.readSizes.begin(),
                                     line.readSizes.begin() + c.answerReads.size()),
            c.answerReads);
  // Over only after 1 s and 100 ms of quiet, and not much later.
  EXPECT_GE(FakeLine::clock, 1100);
  EXPECT_LE(FakeLine::clock, 1150);
  EXPECT_EQ(report.droppedBytes, c.dropped);
  EXPECT_FALSE(report.failed);
  EXPECT_TRUE(line.incoming.empty());
}

std::vector<int> OversizeAnswer() {
  std::vector<int> answer = {2, 1, 200};
  for (int i = 0; i < 202; ++i) answer.push_back(i & 0xFF);
  return answer;
}

INSTANTIATE_TEST_SUITE_P(
    Faults, DeviceLinkBrokenAnswer,
    ::testing::Values(BrokenAnswer{"SilentShort", 17, {}, {1}, 0},
                      BrokenAnswer{"SilentLong", 18, {}, {3}, 0},
                      BrokenAnswer{"ShortHead", 18, {7, 9}, {3}, 0},
                      // Head 7 9 1 announces three tail bytes; two come.
                      BrokenAnswer{"ShortTail", 18, {7, 9, 1, 5, 6}, {3, 3, 1}, 0},
                      // The tail that cannot be kept is not read into the
                      // reply: the quarantine takes it off the line.
                      BrokenAnswer{"OversizeCount", 18, OversizeAnswer(), {3}, 202}),
    [](const ::testing::TestParamInfo<BrokenAnswer>& info) { return std::string(info.param.name); });

// A device late by `lateMs`: its answer comes during the quarantine and is
// dropped, and the quarantine then waits 100 ms of quiet after the 1 s mark
// or after the late byte, whichever is later; the next exchange gets its
// own answer.
class DeviceLinkLateAnswer : public ::testing::TestWithParam<int> {};

TEST_P(DeviceLinkLateAnswer, IsDroppedAndTheNextExchangeGetsItsOwn) {
  const int lateMs = GetParam();
  FakeLine line;
  DeviceLink link(line, FakeLine::Now);
  line.At(lateMs, {6});
  DataPackage reply = {};
  ExchangeReport report;
  EXPECT_FALSE(link.Exchange(Package({17, 1, 5, 23}), reply, report));
  EXPECT_EQ(StoredElements(reply), kEmpty);
  EXPECT_EQ(report.droppedBytes, 1);
  EXPECT_EQ(report.firstDroppedMs, lateMs);
  const std::int64_t quietFrom = std::max<std::int64_t>(lateMs, 1000);
  EXPECT_GE(FakeLine::clock, quietFrom + 100);
  EXPECT_LE(FakeLine::clock, quietFrom + 150);

  line.At(FakeLine::clock + 5, {10});
  EXPECT_TRUE(link.Exchange(Package({17, 1, 9, 27}), reply, report));
  EXPECT_EQ(StoredElements(reply), (std::vector<int>{0, 1, 10, 0}));
  EXPECT_EQ(report.droppedBytes, 0);
}

INSTANTIATE_TEST_SUITE_P(Faults, DeviceLinkLateAnswer,
                         ::testing::Values(60, 120, 250, 500, 950, 999, 1000, 1040, 1100));

// The late bound set: an answer 2.5 s late is still dropped with a bound
// of 3 s, and the quarantine ends 100 ms after the bound.
TEST(DeviceLinkQuarantine, LastsTheLateBoundSet) {
  FakeLine line;
  DeviceLink link(line, FakeLine::Now);
  link.SetLateMs(3000);
  line.At(2500, {6});
  DataPackage reply = {};
  ExchangeReport report;
  EXPECT_FALSE(link.Exchange(Package({17, 1, 5, 23}), reply, report));
  EXPECT_EQ(report.droppedBytes, 1);
  EXPECT_EQ(report.firstDroppedMs, 2500);
  EXPECT_GE(FakeLine::clock, 3100);
  EXPECT_LE(FakeLine::clock, 3150);
}

// What each kind of broken answer is reported as, for the console's cause
// line.
TEST(DeviceLinkReport, NamesWhatHappenedToTheAnswer) {
  const struct {
    const char* name;
    DataPackage request;
    std::vector<int> answer;
    AnswerFault fault;
    int received, expected, announced;
  } cases[] = {
      {"whole short", Package({17, 1, 5, 23}), {6}, AnswerFault::None, 0, 0, 0},
      {"whole long", Package({18, 1, 9, 28}), {2, 9, 1, 9, 19, 3}, AnswerFault::None, 0, 0, 0},
      {"silent short", Package({17, 1, 5, 23}), {}, AnswerFault::Silent, 0, 0, 0},
      {"silent long", Package({18, 1, 9, 28}), {}, AnswerFault::Silent, 0, 0, 0},
      {"head cut", Package({18, 1, 9, 28}), {2, 9}, AnswerFault::BrokeOff, 2, 0, 0},
      {"tail cut", Package({18, 1, 9, 28}), {2, 9, 1, 9}, AnswerFault::BrokeOff, 4, 6, 0},
      {"oversize", Package({18, 1, 9, 28}), {2, 9, 200}, AnswerFault::Oversize, 0, 0, 200},
      {"bad checksum", Package({18, 1, 9, 28}), {2, 9, 1, 9, 20, 3}, AnswerFault::BadChecksum, 0, 0, 0},
      {"not for the device", Package({72, 2, 105, 33, 242}), {}, AnswerFault::NotForDevice, 0, 0, 0},
  };
  for (const auto& c : cases) {
    FakeLine line;
    DeviceLink link(line, FakeLine::Now);
    for (int b : c.answer) line.At(1, {b});
    DataPackage reply = {};
    ExchangeReport report;
    link.Exchange(c.request, reply, report);
    EXPECT_EQ(report.fault, c.fault) << c.name;
    EXPECT_EQ(report.receivedBytes, c.received) << c.name;
    EXPECT_EQ(report.expectedBytes, c.expected) << c.name;
    EXPECT_EQ(report.announcedCount, c.announced) << c.name;
    if (c.fault == AnswerFault::BadChecksum) {
      EXPECT_EQ(report.checksumByte, 20);
      EXPECT_EQ(report.checksumSum, 19);
    }
  }

  // A port that fails, and then stays gone.
  FakeLine line;
  DeviceLink link(line, FakeLine::Now);
  line.readError = 5;
  line.reopenError = 2;
  DataPackage reply = {};
  ExchangeReport report;
  link.Exchange(Package({17, 1, 5, 23}), reply, report);
  EXPECT_EQ(report.fault, AnswerFault::PortFailed);
  link.Exchange(Package({17, 1, 5, 23}), reply, report);
  EXPECT_EQ(report.fault, AnswerFault::PortGone);
}

TEST(DeviceLinkQuarantine, GivesUpOnALineThatNeverGoesQuiet) {
  FakeLine line;
  DeviceLink link(line, FakeLine::Now);
  for (int ms = 60; ms < 10000; ms += 10) line.At(ms, {0x55});
  DataPackage reply = {};
  ExchangeReport report;
  EXPECT_FALSE(link.Exchange(Package({17, 1, 5, 23}), reply, report));
  EXPECT_EQ(StoredElements(reply), kEmpty);
  EXPECT_GE(FakeLine::clock, 2000);
  EXPECT_LE(FakeLine::clock, 2050);
  EXPECT_EQ(report.firstDroppedMs, 60);
  EXPECT_GT(report.droppedBytes, 180);
}

// A complete answer is relayed at once: no quarantine, whatever follows it.
TEST(DeviceLinkQuarantine, NoneAfterACompleteAnswer) {
  FakeLine line;
  DeviceLink link(line, FakeLine::Now);
  line.At(20, {6});
  line.At(200, {7});
  DataPackage reply = {};
  ExchangeReport report;
  EXPECT_TRUE(link.Exchange(Package({17, 1, 5, 23}), reply, report));
  EXPECT_EQ(StoredElements(reply), (std::vector<int>{0, 1, 6, 0}));
  EXPECT_EQ(FakeLine::clock, 20);
  EXPECT_EQ(report.droppedBytes, 0);
  EXPECT_EQ(line.readSizes, (std::vector<std::size_t>{1}));
}

// The port fails: the failure comes back once with its call and code, the
// port is let go, and that request is over at once (no quarantine). Before
// each later request the port is opened again; while it cannot be, the
// request gets the empty package without going near the line.
struct FailureCase {
  const char* name;
  bool writing;
};
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class DeviceLinkPortFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(DeviceLinkPortFailure, ReportedOnceThenReopenedBeforeEachRequest) {
  FakeLine line;
  DeviceLink link(line, FakeLine::Now);
  (GetParam().writing ? line.writeError : line.readError) = 5;
  DataPackage reply = Package({0, 1, 6, 0});
  ExchangeReport report;
  EXPECT_FALSE(link.Exchange(Package({18, 1, 5, 24}), reply, report));
  EXPECT_EQ(StoredElements(reply), kEmpty);
  EXPECT_TRUE(report.failed);
  EXPECT_EQ(report.failedWriting, GetParam().writing);
  EXPECT_EQ(report.failure.error, 5);
  EXPECT_STREQ(report.failure.call, GetParam().writing ? "WriteFile" : "ReadFile");
  EXPECT_FALSE(report.reopened);
  EXPECT_FALSE(line.open);
  EXPECT_EQ(line.calls.back(), "close");
  EXPECT_EQ(line.readSizes.size(), GetParam().writing ? 0u : 1u) << "no quarantine";
  EXPECT_LE(FakeLine::clock, 50);

  // Gone: each request tries the port once and is done at once.
  line.reopenError = 2;
  for (int i = 0; i < 3; ++i) {
    line.calls.clear();
    const std::int64_t before = FakeLine::clock;
    EXPECT_FALSE(link.Exchange(Package({17, 1, 5, 23}), reply, report));
    EXPECT_EQ(StoredElements(reply), kEmpty);
    EXPECT_FALSE(report.failed) << "reported once";
    EXPECT_FALSE(report.reopened);
    EXPECT_EQ(line.calls, (std::vector<std::string>{"reopen"}));
    EXPECT_EQ(FakeLine::clock, before);
  }

  // Back: opened again. The device may still be answering the request
  // whose transfer failed, so the line is waited quiet as after a broken
  // answer (its late bound from that write, 100 ms of quiet) before the
  // request goes out; then it is relayed as before.
  line.reopenError = 0;
  line.calls.clear();
  line.At(FakeLine::clock + 30, {99});  // the failed request's answer
  line.AfterNextWrite(3, {10});
  EXPECT_TRUE(link.Exchange(Package({17, 1, 9, 27}), reply, report));
  EXPECT_EQ(StoredElements(reply), (std::vector<int>{0, 1, 10, 0}));
  EXPECT_TRUE(report.reopened);
  EXPECT_FALSE(report.failed);
  EXPECT_EQ(report.settleDroppedBytes, 1);
  EXPECT_GE(FakeLine::clock, 1100);
  EXPECT_EQ(line.calls.front(), "reopen");
  ASSERT_GE(line.calls.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(line.calls.end() - 4, line.calls.end()),
            (std::vector<std::string>{"discard", "write", "read", "read-queued"}));
  // Once back, no more opening.
  line.calls.clear();
  line.At(FakeLine::clock + 1, {11});
  EXPECT_TRUE(link.Exchange(Package({17, 1, 10, 28}), reply, report));
  EXPECT_FALSE(report.reopened);
  EXPECT_EQ(line.calls.front(), "discard");
}

INSTANTIATE_TEST_SUITE_P(
    Faults, DeviceLinkPortFailure,
    ::testing::Values(FailureCase{"Read", false}, FailureCase{"Write", true}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

// A line that fails inside the quarantine ends it at once.
TEST(DeviceLinkPortFailure, InsideTheQuarantineEndsIt) {
  FakeLine line;
  DeviceLink link(line, FakeLine::Now);
  line.At(100, {1});
  line.At(120, {2});
  line.failFromRead = 4;  // the answer's read, then three of the quarantine
  DataPackage reply = {};
  ExchangeReport report;
  EXPECT_FALSE(link.Exchange(Package({17, 1, 5, 23}), reply, report));
  EXPECT_EQ(StoredElements(reply), kEmpty);
  EXPECT_TRUE(report.failed);
  EXPECT_FALSE(report.failedWriting);
  EXPECT_EQ(report.droppedBytes, 2);
  EXPECT_EQ(report.firstDroppedMs, 100);
  EXPECT_EQ(line.readSizes.size(), 4u);
  EXPECT_LT(FakeLine::clock, 1000);
  EXPECT_FALSE(line.open);
}

// A write that fails before a byte of it went out, on a port that worked:
// the device was swapped (unplugged and plugged in, a terminal's other end
// replaced). The port is opened again and the request written on it in the
// same exchange, but only when none of it reached the line and the late
// bound has passed since the last request was written; otherwise the
// classic failure, and the request is never written twice.
struct UnsentWriteCase {
  const char* name;
  bool sendsNothing;         // the failed write took none of the frame's bytes
  std::int64_t sinceLastMs;  // since the last exchange's answer; -1: none before
  std::int64_t lateMs;
  int reopenError;
  bool resent;
};
void PrintTo(const UnsentWriteCase& c, std::ostream* os) { *os << c.name; }

class DeviceLinkUnsentWrite : public ::testing::TestWithParam<UnsentWriteCase> {};

TEST_P(DeviceLinkUnsentWrite, ReopensAndWritesOnceOnlyWhenNothingWentOutAndNoAnswerIsOwed) {
  const UnsentWriteCase& c = GetParam();
  FakeLine line;
  DeviceLink link(line, FakeLine::Now);
  link.SetLateMs(c.lateMs);
  DataPackage reply = {};
  ExchangeReport report;
  if (c.sinceLastMs >= 0) {
    line.AfterNextWrite(3, {6});
    ASSERT_TRUE(link.Exchange(Package({17, 1, 5, 23}), reply, report));
    FakeLine::clock += c.sinceLastMs;
  }
  line.written.clear();
  line.calls.clear();
  line.writeError = 5;
  line.writeSendsNothing = c.sendsNothing;
  line.reopenError = c.reopenError;
  line.AfterNextWrite(3, {10});

  const bool answered = link.Exchange(Package({17, 1, 9, 27}), reply, report);
  const std::vector<std::uint8_t> frame = {17, 1, 9, 27};
  const auto count = [&](const char* call) {
    return std::count(line.calls.begin(), line.calls.end(), call);
  };
  if (c.resent) {
    EXPECT_TRUE(answered);
    EXPECT_EQ(StoredElements(reply), (std::vector<int>{0, 1, 10, 0}));
    EXPECT_TRUE(report.resent);
    EXPECT_TRUE(report.reopened);
    EXPECT_FALSE(report.failed);
    EXPECT_EQ(report.fault, AnswerFault::None);
    EXPECT_EQ(report.unsentFailure.error, 5);
    EXPECT_STREQ(report.unsentFailure.call, "WriteFile");
    EXPECT_EQ(line.written, frame) << "written once";
    EXPECT_EQ(count("write"), 2);
    EXPECT_EQ(count("reopen"), 1);
    EXPECT_TRUE(line.open);
  } else {
    EXPECT_FALSE(answered);
    EXPECT_EQ(StoredElements(reply), kEmpty);
    EXPECT_FALSE(report.resent);
    EXPECT_FALSE(report.reopened);
    EXPECT_TRUE(report.failed);
    EXPECT_TRUE(report.failedWriting);
    EXPECT_EQ(report.fault, AnswerFault::PortFailed);
    EXPECT_EQ(report.failure.error, 5);
    EXPECT_EQ(line.written, c.sendsNothing ? std::vector<std::uint8_t>{} : frame);
    EXPECT_EQ(count("write"), 1) << "never written twice";
    EXPECT_EQ(count("reopen"), c.reopenError != 0 ? 1 : 0);
    EXPECT_FALSE(line.open);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Swaps, DeviceLinkUnsentWrite,
    ::testing::Values(UnsentWriteCase{"UnsentPastTheLateBound", true, 1200, 1000, 0, true},
                      UnsentWriteCase{"UnsentOnTheFirstRequest", true, -1, 1000, 0, true},
                      UnsentWriteCase{"UnsentPastALowerLateBound", true, 300, 200, 0, true},
                      UnsentWriteCase{"UnsentWithinTheLateBound", true, 500, 1000, 0, false},
                      UnsentWriteCase{"UnsentWithinAHigherLateBound", true, 1200, 3000, 0, false},
                      UnsentWriteCase{"PartlyWrittenPastTheLateBound", false, 1200, 1000, 0, false},
                      UnsentWriteCase{"UnsentWhileThePortIsStillGone", true, 1200, 1000, 2, false}),
    [](const ::testing::TestParamInfo<UnsentWriteCase>& info) {
      return std::string(info.param.name);
    });

}  // namespace
