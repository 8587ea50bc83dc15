// The device link against a fake line: what it writes, and the answers it
// reads whole (device_link_fault_test.cpp stages the faults).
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
  // Then a look at what followed it: nothing.
  EXPECT_EQ(line.calls, (std::vector<std::string>{"read", "read-available", "read-queued"}));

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
// Bytes queued right behind a whole answer (a second answer, noise, a
// tail): the line is out of step, so the answer is not relayed; the line
// is waited quiet, and the next request gets its own.
TEST(DeviceLinkReply, BytesRightAfterAWholeAnswerBreakIt) {
  for (const std::uint16_t command : {17, 18}) {
    FakeLine line;
    DeviceLink link(line, FakeLine::Now);
    ASSERT_TRUE(link.WritePackage(command == 17 ? Package({17, 1, 5, 23})
                                                : Package({18, 1, 5, 24})));
    if (command == 17) {
      line.Send({6, 224, 225});
    } else {
      line.Send({2, 5, 1, 5, 6, 3, 224, 225});
    }
    line.At(300, {226});
    DataPackage reply = {};
    EXPECT_FALSE(link.ReadReply(command, reply));
    EXPECT_EQ(StoredElements(reply), kEmpty);
    EXPECT_EQ(link.Report().fault, AnswerFault::OutOfStep);
    EXPECT_EQ(link.Report().followingBytes, 2);
    EXPECT_EQ(link.Report().droppedBytes, 1) << "the quarantine took the late one";
    EXPECT_GE(FakeLine::clock, 1100);
    ASSERT_TRUE(link.WritePackage(Package({17, 1, 9, 27})));
    line.Send({10});
    EXPECT_TRUE(link.ReadReply(17, reply));
    EXPECT_EQ(reply.element[2], 10);
  }
}

}  // namespace
