// The device link against a fake line, where faults are easy to stage.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <string>
#include <vector>

#include "server/device_link.h"
#include "server_helpers.h"

namespace {

using servertest::Package;
using servertest::StoredElements;

// A line in a time of its own. Bytes the device "sent" wait in a queue;
// bytes still on their way are scheduled at a time of that clock (At). A
// read takes what is queued and waits for what arrives, and ends when it
// has all it asked for, at the arrival that completes it, or 50 ms after it
// began. Writes take no time. Every call is logged in order.
class FakeLine : public platform::SerialIo {
 public:
  FakeLine() { clock = 0; }
  platform::SerialStatus Write(const std::uint8_t* bytes, std::size_t count) override {
    calls.push_back("write");
    written.insert(written.end(), bytes, bytes + count);
    if (writeError) return {false, writeError, "WriteFile"};
    return {};
  }
  platform::SerialStatus Read(std::uint8_t* buffer, std::size_t count,
                              std::size_t* received) override {
    return Take(buffer, count, received, false);
  }
  // As Read, but it ends at the first arrival with what is queued then.
  platform::SerialStatus ReadAvailable(std::uint8_t* buffer, std::size_t count,
                                       std::size_t* received) override {
    return Take(buffer, count, received, true);
  }
  platform::SerialStatus Take(std::uint8_t* buffer, std::size_t count, std::size_t* received,
                              bool burst) {
    calls.push_back(burst ? "read-available" : "read");
    readSizes.push_back(count);
    *received = 0;
    if (readError || (failFromRead > 0 && readSizes.size() >= std::size_t(failFromRead))) {
      return {false, readError ? readError : 5, "ReadFile"};
    }
    const std::int64_t deadline = clock + 50;
    for (;;) {
      Arrive(clock);
      while (*received < count && !incoming.empty()) {
        buffer[(*received)++] = incoming.front();
        incoming.pop_front();
      }
      if (*received == count || (burst && *received > 0)) return {};
      const std::int64_t next = NextArrival();
      if (next < 0 || next > deadline) break;
      clock = next;
    }
    clock = deadline;
    return {};
  }
  bool DiscardInput() override {
    calls.push_back("discard");
    Arrive(clock);
    incoming.clear();
    return true;
  }
  platform::SerialStatus Reopen() override {
    calls.push_back("reopen");
    open = reopenError == 0;
    if (!open) return {false, reopenError};
    readError = 0;
    writeError = 0;
    failFromRead = 0;
    return {};
  }
  platform::SerialStatus Close() override {
    calls.push_back("close");
    open = false;
    return {};
  }
  void Send(std::initializer_list<int> bytes) {
    for (int b : bytes) incoming.push_back(static_cast<std::uint8_t>(b));
  }
  void At(std::int64_t ms, std::initializer_list<int> bytes) {
    for (int b : bytes) scheduled.push_back({ms, static_cast<std::uint8_t>(b)});
  }
  static std::int64_t Now() { return clock; }

  static std::int64_t clock;
  std::vector<std::string> calls;
  std::vector<std::uint8_t> written;
  std::vector<std::size_t> readSizes;
  std::deque<std::uint8_t> incoming;
  std::deque<std::pair<std::int64_t, std::uint8_t>> scheduled;  // in time order
  int readError = 0;   // every read fails with this code while nonzero
  int writeError = 0;  // every write, likewise
  int reopenError = 0;
  int failFromRead = 0;  // reads from this one on (counted from 1) fail
  bool open = true;

 private:
  void Arrive(std::int64_t now) {
    while (!scheduled.empty() && scheduled.front().first <= now) {
      incoming.push_back(scheduled.front().second);
      scheduled.pop_front();
    }
  }
  std::int64_t NextArrival() const { return scheduled.empty() ? -1 : scheduled.front().first; }
};
std::int64_t FakeLine::clock = 0;

const std::vector<int> kEmpty = {0, 0, 0};

TEST(DeviceLinkWrite, SendsTheFrameAsLowBytesAndNothingMore) {
  FakeLine line;
  DeviceLink link(line, FakeLine::Now);
  EXPECT_TRUE(link.WritePackage(Package({17, 1, 5, 23, 99})));  // 99 lies past the frame
  EXPECT_EQ(line.written, (std::vector<std::uint8_t>{0x11, 0x01, 0x05, 0x17}));

  line.written.clear();
  EXPECT_TRUE(link.WritePackage(Package({0x0111, 1, 0x0141, 0x0253})));
  EXPECT_EQ(line.written, (std::vector<std::uint8_t>{0x11, 0x01, 0x41, 0x53}));
}

// What the line still holds of earlier answers (late or extra bytes) is
// dropped right before the frame goes out, so it cannot pass for the answer.
TEST(DeviceLinkWrite, DropsWhatTheLineQueuedThenSends) {
  FakeLine line;
  DeviceLink link(line, FakeLine::Now);
  line.Send({6, 224, 225});
  EXPECT_TRUE(link.WritePackage(Package({17, 1, 9, 27})));
  EXPECT_EQ(line.calls, (std::vector<std::string>{"discard", "write"}));
  EXPECT_TRUE(line.incoming.empty());
  line.Send({10});
  DataPackage reply = {};
  EXPECT_TRUE(link.ReadReply(17, reply));
  EXPECT_EQ(StoredElements(reply), (std::vector<int>{0, 1, 10, 0}));
}

TEST(DeviceLinkWrite, LargestFrameAndTooLongPackage) {
  FakeLine line;
  DeviceLink link(line, FakeLine::Now);
  DataPackage largest = {};
  largest.element[0] = 18;
  largest.element[1] = 128;
  for (int i = 2; i < 131; ++i) largest.element[i] = static_cast<std::uint16_t>(i);
  EXPECT_TRUE(link.WritePackage(largest));
  ASSERT_EQ(line.written.size(), 131u);
  EXPECT_EQ(line.written[130], 130);

  // A length above 128 would not fit the transmit buffer: nothing is sent.
  line.written.clear();
  DataPackage tooLong = largest;
  tooLong.element[1] = 129;
  EXPECT_FALSE(link.WritePackage(tooLong));
  tooLong.element[1] = 0xFFFF;
  line.calls.clear();
  line.Send({1});
  EXPECT_FALSE(link.WritePackage(tooLong));
  EXPECT_TRUE(line.written.empty());
  EXPECT_TRUE(line.calls.empty()) << "nothing dropped for a package that is not sent";
  EXPECT_EQ(line.incoming.size(), 1u);
}

TEST(DeviceLinkWrite, ReportsAFailedWrite) {
  FakeLine line;
  line.writeError = 5;
  DeviceLink link(line, FakeLine::Now);
  EXPECT_FALSE(link.WritePackage(Package({17, 1, 5, 23})));
}

TEST(DeviceLinkReply, ShortAnswer) {
  FakeLine line;
  DeviceLink link(line, FakeLine::Now);
  line.Send({42});
  DataPackage reply = Package({9, 9, 9, 9, 9});
  EXPECT_TRUE(link.ReadReply(17, reply));
  EXPECT_EQ(StoredElements(reply), (std::vector<int>{0, 1, 42, 0}));
  EXPECT_EQ(reply.element[4], 9);  // nothing written past the reply
  EXPECT_EQ(line.readSizes, (std::vector<std::size_t>{1}));
}

TEST(DeviceLinkReply, LongAnswerReadsHeadThenTheTailAsItArrives) {
  FakeLine line;
  DeviceLink link(line, FakeLine::Now);
  line.Send({7, 9, 2, 1, 2, 3, 4});
  DataPackage reply = {};
  EXPECT_TRUE(link.ReadReply(18, reply));
  EXPECT_EQ(StoredElements(reply), (std::vector<int>{0, 6, 7, 9, 2, 1, 2, 3, 4}));
  EXPECT_EQ(reply.element[9], 0);
  EXPECT_EQ(line.readSizes, (std::vector<std::size_t>{3, 4}));
  EXPECT_EQ(line.calls, (std::vector<std::string>{"read", "read-available"}));

  line.Send({7, 9, 0, 1, 2});
  EXPECT_TRUE(link.ReadReply(18, reply));
  EXPECT_EQ(StoredElements(reply), (std::vector<int>{0, 4, 7, 9, 0, 1, 2}));
  EXPECT_EQ(reply.element[7], 0);
}

// A tail that trickles in, each byte under 50 ms after the one before it,
// is whole however long it takes in all.
TEST(DeviceLinkReply, TailBytesEachWithin50msOfTheLastMakeAWholeAnswer) {
  FakeLine line;
  DeviceLink link(line, FakeLine::Now);
  line.Send({7, 9, 3});
  line.At(45, {1});
  line.At(90, {2, 3});
  line.At(135, {4});
  line.At(180, {5});
  DataPackage reply = {};
  EXPECT_TRUE(link.ReadReply(18, reply));
  EXPECT_EQ(StoredElements(reply), (std::vector<int>{0, 7, 7, 9, 3, 1, 2, 3, 4, 5}));
  EXPECT_EQ(line.readSizes, (std::vector<std::size_t>{3, 5, 4, 2, 1}));
  EXPECT_EQ(FakeLine::clock, 180);
}

TEST(DeviceLinkReply, LongAnswerOf124FillsTheReplyExactly) {
  FakeLine line;
  DeviceLink link(line, FakeLine::Now);
  line.Send({5, 6, 124});
  for (int i = 0; i < 126; ++i) line.incoming.push_back(static_cast<std::uint8_t>(i));
  DataPackage reply = {};
  reply.element[131] = 0xBEEF;
  EXPECT_TRUE(link.ReadReply(18, reply));
  EXPECT_EQ(reply.element[1], 128);
  EXPECT_EQ(reply.element[4], 124);
  EXPECT_EQ(reply.element[130], 125);  // the last tail byte
  EXPECT_EQ(reply.element[131], 0);    // the terminator fills the buffer
  EXPECT_TRUE(line.incoming.empty());
}

TEST(DeviceLinkReply, OtherCommandsReadNothingAndGiveTheEmptyPackage) {
  FakeLine line;
  DeviceLink link(line, FakeLine::Now);
  line.Send({1, 2, 3});
  for (int command : {0, 16, 19, 72, 273, 0x0112}) {
    DataPackage reply = Package({0, 6, 7, 9, 2, 1, 2, 3, 4});
    EXPECT_FALSE(link.ReadReply(static_cast<std::uint16_t>(command), reply)) << command;
    EXPECT_EQ(StoredElements(reply), (std::vector<int>{0, 0, 0})) << command;
    EXPECT_EQ(reply.element[3], 0) << command;
  }
  EXPECT_TRUE(line.readSizes.empty());
  EXPECT_EQ(line.incoming.size(), 3u);
}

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

  // Back: opened again, and the request is relayed as before.
  line.reopenError = 0;
  line.calls.clear();
  line.At(FakeLine::clock + 3, {10});
  EXPECT_TRUE(link.Exchange(Package({17, 1, 9, 27}), reply, report));
  EXPECT_EQ(StoredElements(reply), (std::vector<int>{0, 1, 10, 0}));
  EXPECT_TRUE(report.reopened);
  EXPECT_FALSE(report.failed);
  EXPECT_EQ(line.calls, (std::vector<std::string>{"reopen", "discard", "write", "read"}));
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

// Other commands are not exchanged, and the line is not touched for them.
TEST(DeviceLinkExchange, OtherCommandsGiveTheEmptyPackageWithoutTheLine) {
  FakeLine line;
  DeviceLink link(line, FakeLine::Now);
  line.readError = 5;  // would show if the port were used
  DataPackage reply = Package({0, 1, 6, 0});
  ExchangeReport report;
  EXPECT_FALSE(link.Exchange(Package({72, 1, 5, 78}), reply, report));
  EXPECT_EQ(StoredElements(reply), kEmpty);
  EXPECT_TRUE(line.calls.empty());
  EXPECT_FALSE(report.failed);
}

// Bytes after a complete answer are not read for it; they stay queued until
// the next request's write drops them.
TEST(DeviceLinkReply, BytesAfterACompleteAnswerWaitForTheNextWrite) {
  FakeLine line;
  DeviceLink link(line, FakeLine::Now);
  line.Send({6, 224, 225});
  DataPackage reply = {};
  EXPECT_TRUE(link.ReadReply(17, reply));
  EXPECT_EQ(reply.element[2], 6);
  EXPECT_EQ(line.readSizes, (std::vector<std::size_t>{1}));
  EXPECT_EQ(line.incoming.size(), 2u);
  ASSERT_TRUE(link.WritePackage(Package({17, 1, 9, 27})));
  line.Send({10});
  EXPECT_TRUE(link.ReadReply(17, reply));
  EXPECT_EQ(reply.element[2], 10);
}

}  // namespace
