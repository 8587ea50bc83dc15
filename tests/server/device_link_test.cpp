// The device link against a fake line, where faults are easy to stage.
#include <gtest/gtest.h>

#include <deque>
#include <vector>

#include "server/device_link.h"
#include "server_helpers.h"

namespace {

using servertest::Package;
using servertest::StoredElements;

// Bytes the device "sent" wait in a queue; each read takes what it asks for
// from there, at once, like a port whose bytes all arrived.
class FakeLine : public platform::SerialIo {
 public:
  bool Write(const std::uint8_t* bytes, std::size_t count) override {
    written.insert(written.end(), bytes, bytes + count);
    return writeSucceeds;
  }
  bool Read(std::uint8_t* buffer, std::size_t count, std::size_t* received) override {
    readSizes.push_back(count);
    *received = 0;
    while (*received < count && !incoming.empty()) {
      buffer[(*received)++] = incoming.front();
      incoming.pop_front();
    }
    return true;
  }
  void Send(std::initializer_list<int> bytes) {
    for (int b : bytes) incoming.push_back(static_cast<std::uint8_t>(b));
  }

  std::vector<std::uint8_t> written;
  std::vector<std::size_t> readSizes;
  std::deque<std::uint8_t> incoming;
  bool writeSucceeds = true;
};

TEST(DeviceLinkWrite, SendsTheFrameAsLowBytesAndNothingMore) {
  FakeLine line;
  DeviceLink link(line);
  EXPECT_TRUE(link.WritePackage(Package({17, 1, 5, 23, 99})));  // 99 lies past the frame
  EXPECT_EQ(line.written, (std::vector<std::uint8_t>{0x11, 0x01, 0x05, 0x17}));

  line.written.clear();
  EXPECT_TRUE(link.WritePackage(Package({0x0111, 1, 0x0141, 0x0253})));
  EXPECT_EQ(line.written, (std::vector<std::uint8_t>{0x11, 0x01, 0x41, 0x53}));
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
  EXPECT_FALSE(link.WritePackage(tooLong));
  EXPECT_TRUE(line.written.empty());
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

TEST(DeviceLinkReply, OversizeCountIsReadOffTheLineAndGivesTheEmptyPackage) {
  FakeLine line;
  DeviceLink link(line);
  line.Send({2, 1, 200});
  for (int i = 0; i < 202; ++i) line.incoming.push_back(static_cast<std::uint8_t>(i));
  line.Send({77});  // the next answer
  DataPackage reply = Package({0, 1, 5, 0});
  EXPECT_FALSE(link.ReadReply(18, reply));
  EXPECT_EQ(StoredElements(reply), (std::vector<int>{0, 0, 0}));
  EXPECT_EQ(reply.element[3], 0);
  EXPECT_EQ(line.readSizes.size(), 1u + 202u);
  // In step: the next exchange reads its own answer.
  EXPECT_TRUE(link.ReadReply(17, reply));
  EXPECT_EQ(reply.element[2], 77);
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

TEST(DeviceLinkReply, MissingBytesKeepWhatAnEarlierReadStored) {
  FakeLine line;
  DeviceLink link(line);
  DataPackage reply = {};
  // Before any byte has arrived the receive buffer reads as zeros.
  EXPECT_TRUE(link.ReadReply(17, reply));
  EXPECT_EQ(StoredElements(reply), (std::vector<int>{0, 1, 0, 0}));

  line.Send({8, 9, 3});  // a head with count 3, then silence
  EXPECT_TRUE(link.ReadReply(18, reply));
  // Each tail read finds nothing and keeps receive byte 0, the 8.
  EXPECT_EQ(StoredElements(reply), (std::vector<int>{0, 7, 8, 9, 3, 8, 8, 8, 8, 8}));

  // A short head also gives the count from the earlier answer.
  line.Send({4});
  EXPECT_TRUE(link.ReadReply(18, reply));
  EXPECT_EQ(StoredElements(reply), (std::vector<int>{0, 7, 4, 9, 3, 4, 4, 4, 4, 4}));
}

TEST(DeviceLinkReply, SecondByteOfAShortAnswerIsTheNextAnswer) {
  FakeLine line;
  DeviceLink link(line);
  line.Send({6, 7});
  DataPackage reply = {};
  EXPECT_TRUE(link.ReadReply(17, reply));
  EXPECT_EQ(reply.element[2], 6);
  EXPECT_TRUE(link.ReadReply(17, reply));
  EXPECT_EQ(reply.element[2], 7);
}

}  // namespace
