// The device link against a fake line, where faults are easy to stage.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "server/device_link.h"
#include "server_helpers.h"

namespace {

using servertest::Package;
using servertest::StoredElements;

// Bytes the device "sent" wait in a queue; each read takes what it asks for
// from there, at once, like a port whose bytes all arrived. Bytes that are
// still on their way come in batches, one batch during each later read (a
// read lasts up to 50 ms). Every call is logged in order.
class FakeLine : public platform::SerialIo {
 public:
  bool Write(const std::uint8_t* bytes, std::size_t count) override {
    calls.push_back("write");
    written.insert(written.end(), bytes, bytes + count);
    return writeSucceeds;
  }
  bool Read(std::uint8_t* buffer, std::size_t count, std::size_t* received) override {
    calls.push_back("read");
    readSizes.push_back(count);
    if (!arriving.empty()) {
      incoming.insert(incoming.end(), arriving.front().begin(), arriving.front().end());
      arriving.pop_front();
    } else if (neverQuiet) {
      incoming.push_back(0x55);
    }
    *received = 0;
    while (*received < count && !incoming.empty()) {
      buffer[(*received)++] = incoming.front();
      incoming.pop_front();
    }
    return readsSucceed;
  }
  bool DiscardInput() override {
    calls.push_back("discard");
    incoming.clear();
    return true;
  }
  void Send(std::initializer_list<int> bytes) {
    for (int b : bytes) incoming.push_back(static_cast<std::uint8_t>(b));
  }
  // Bytes that arrive during the read after the ones queued so far.
  void SendLater(std::initializer_list<int> bytes) {
    arriving.emplace_back();
    for (int b : bytes) arriving.back().push_back(static_cast<std::uint8_t>(b));
  }

  std::vector<std::string> calls;
  std::vector<std::uint8_t> written;
  std::vector<std::size_t> readSizes;
  std::deque<std::uint8_t> incoming;
  std::deque<std::vector<std::uint8_t>> arriving;
  bool writeSucceeds = true;
  bool readsSucceed = true;
  bool neverQuiet = false;  // every read brings a byte
};

// A read of the settle step: it asks for more than a 115200 baud line
// carries in one 50 ms read (576 bytes).
bool IsSettleRead(std::size_t size) { return size > 576; }

// The reads after the first `answerReads`: all of them settle reads.
std::size_t SettleReads(const FakeLine& line, std::size_t answerReads) {
  std::size_t settle = 0;
  for (std::size_t i = answerReads; i < line.readSizes.size(); ++i) {
    EXPECT_TRUE(IsSettleRead(line.readSizes[i])) << "read " << i << " of " << line.readSizes[i];
    ++settle;
  }
  return settle;
}

TEST(DeviceLinkWrite, SendsTheFrameAsLowBytesAndNothingMore) {
  FakeLine line;
  DeviceLink link(line);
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
  DeviceLink link(line);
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
  DeviceLink link(line);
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
  line.writeSucceeds = false;
  DeviceLink link(line);
  EXPECT_FALSE(link.WritePackage(Package({17, 1, 5, 23})));
}

TEST(DeviceLinkReply, ShortAnswer) {
  FakeLine line;
  DeviceLink link(line);
  line.Send({42});
  DataPackage reply = Package({9, 9, 9, 9, 9});
  EXPECT_TRUE(link.ReadReply(17, reply));
  EXPECT_EQ(StoredElements(reply), (std::vector<int>{0, 1, 42, 0}));
  EXPECT_EQ(reply.element[4], 9);  // nothing written past the reply
  EXPECT_EQ(line.readSizes, (std::vector<std::size_t>{1}));
}

TEST(DeviceLinkReply, LongAnswerReadsHeadThenTailByteByByte) {
  FakeLine line;
  DeviceLink link(line);
  line.Send({7, 9, 2, 1, 2, 3, 4});
  DataPackage reply = {};
  EXPECT_TRUE(link.ReadReply(18, reply));
  EXPECT_EQ(StoredElements(reply), (std::vector<int>{0, 6, 7, 9, 2, 1, 2, 3, 4}));
  EXPECT_EQ(reply.element[9], 0);
  EXPECT_EQ(line.readSizes, (std::vector<std::size_t>{3, 1, 1, 1, 1}));

  line.Send({7, 9, 0, 1, 2});
  EXPECT_TRUE(link.ReadReply(18, reply));
  EXPECT_EQ(StoredElements(reply), (std::vector<int>{0, 4, 7, 9, 0, 1, 2}));
  EXPECT_EQ(reply.element[7], 0);
}

TEST(DeviceLinkReply, LongAnswerOf124FillsTheReplyExactly) {
  FakeLine line;
  DeviceLink link(line);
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
  DeviceLink link(line);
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
// above 124; the line is then read until two reads in a row bring nothing,
// and the reply is the empty package.
struct BrokenAnswer {
  const char* name;
  std::uint16_t command;
  std::vector<int> sent;
  std::vector<std::size_t> answerReads;
  // One that takes the remains off the line, then two quiet ones.
  std::size_t settleReads;
};
void PrintTo(const BrokenAnswer& c, std::ostream* os) { *os << c.name; }

class DeviceLinkBrokenAnswer : public ::testing::TestWithParam<BrokenAnswer> {};

TEST_P(DeviceLinkBrokenAnswer, EndsTheAnswerSettlesTheLineAndGivesTheEmptyPackage) {
  const BrokenAnswer& c = GetParam();
  FakeLine line;
  DeviceLink link(line);
  for (int b : c.sent) line.incoming.push_back(static_cast<std::uint8_t>(b));
  DataPackage reply = Package({0, 6, 7, 9, 2, 1, 2, 3, 4});  // an earlier reply
  EXPECT_FALSE(link.ReadReply(c.command, reply));
  EXPECT_EQ(StoredElements(reply), (std::vector<int>{0, 0, 0}));
  EXPECT_EQ(reply.element[3], 0);
  ASSERT_GE(line.readSizes.size(), c.answerReads.size());
  EXPECT_EQ(std::vector<std::size_t>(line.readSizes.begin(),
                                     line.readSizes.begin() + c.answerReads.size()),
            c.answerReads);
  EXPECT_EQ(SettleReads(line, c.answerReads.size()), c.settleReads);
  EXPECT_TRUE(line.incoming.empty());
  EXPECT_TRUE(line.written.empty());
}

std::vector<int> OversizeAnswer() {
  std::vector<int> answer = {2, 1, 200};
  for (int i = 0; i < 202; ++i) answer.push_back(i & 0xFF);
  return answer;
}

INSTANTIATE_TEST_SUITE_P(
    Faults, DeviceLinkBrokenAnswer,
    ::testing::Values(BrokenAnswer{"SilentShort", 17, {}, {1}, 2},
                      BrokenAnswer{"SilentLong", 18, {}, {3}, 2},
                      BrokenAnswer{"ShortHead", 18, {7, 9}, {3}, 2},
                      // Head 7 9 1 announces three tail bytes; two come.
                      BrokenAnswer{"ShortTail", 18, {7, 9, 1, 5, 6}, {3, 1, 1, 1}, 2},
                      // The tail that cannot be kept is not read byte by
                      // byte: the settle takes it off the line.
                      BrokenAnswer{"OversizeCount", 18, OversizeAnswer(), {3}, 3}),
    [](const ::testing::TestParamInfo<BrokenAnswer>& info) { return std::string(info.param.name); });

// A device 80 ms late: its answer arrives while the line is settled, and is
// dropped with it; the next exchange gets its own answer.
TEST(DeviceLinkSettle, LateAnswerIsDroppedAndTheNextExchangeGetsItsOwn) {
  FakeLine line;
  DeviceLink link(line);
  line.SendLater({});   // nothing during the answer's own read
  line.SendLater({6});  // the late answer, during the first settle read
  DataPackage reply = {};
  EXPECT_FALSE(link.ReadReply(17, reply));
  EXPECT_EQ(StoredElements(reply), (std::vector<int>{0, 0, 0}));
  // Quiet only after two reads in a row that brought nothing.
  EXPECT_EQ(line.readSizes.front(), 1u);
  EXPECT_EQ(SettleReads(line, 1), 3u);

  ASSERT_TRUE(link.WritePackage(Package({17, 1, 9, 27})));
  line.Send({10});
  EXPECT_TRUE(link.ReadReply(17, reply));
  EXPECT_EQ(StoredElements(reply), (std::vector<int>{0, 1, 10, 0}));
}

TEST(DeviceLinkSettle, EndsAfterTwentyReadsOnALineThatNeverGoesQuiet) {
  FakeLine line;
  DeviceLink link(line);
  line.SendLater({});
  line.neverQuiet = true;
  DataPackage reply = {};
  EXPECT_FALSE(link.ReadReply(17, reply));
  EXPECT_EQ(StoredElements(reply), (std::vector<int>{0, 0, 0}));
  EXPECT_EQ(SettleReads(line, 1), 20u);
}

// A line that is gone fails every read at once: the settle does not wait
// on it.
TEST(DeviceLinkSettle, FailingReadsCountAsQuiet) {
  FakeLine line;
  DeviceLink link(line);
  line.readsSucceed = false;
  DataPackage reply = {};
  EXPECT_FALSE(link.ReadReply(18, reply));
  EXPECT_EQ(StoredElements(reply), (std::vector<int>{0, 0, 0}));
  EXPECT_EQ(SettleReads(line, 1), 2u);
}

// Bytes after a complete answer are not read for it; they stay queued until
// the next request's write drops them.
TEST(DeviceLinkReply, BytesAfterACompleteAnswerWaitForTheNextWrite) {
  FakeLine line;
  DeviceLink link(line);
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
