/*
 * Checks the rules that decide whether a request is valid and whether a reply is accepted, on
 * packages held in memory, with no channel opened. Two tables pair elements with the expected
 * verdict, and helpers build the entries too long to write out. Separate cases cover sizes past
 * the limit. A request is passed with its element count, whereas a reply goes in as a whole
 * package and must be measured by its own length and count elements.
 */
#include "channel/package.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct RequestCase {
  const char* what;
  std::vector<std::uint16_t> elements;
  bool valid;
};

// Command, length, 128 data elements and the checksum make 131, the largest size accepted. The
// checksum goes in last because it depends on the elements before it.
std::vector<std::uint16_t> LongestRequest() {
  std::vector<std::uint16_t> e(131, 1);
  e[0] = 18;
  e[1] = 128;
  e[130] = RequestChecksum(e.data(), 131);
  return e;
}

class RequestRules : public ::testing::TestWithParam<RequestCase> {};

TEST_P(RequestRules, Apply) {
  const RequestCase& c = GetParam();
  EXPECT_EQ(IsValidRequest(c.elements.data(), static_cast<int>(c.elements.size())), c.valid)
      << c.what;
}

// The checksum is the low byte of the sum before it: 18+2+200+100 is 320, leaving 64. The entry
// with 300 carries a matching sum (318 leaves 62), so its refusal comes from the element's size.
INSTANTIATE_TEST_SUITE_P(
    Table, RequestRules,
    ::testing::Values(
        RequestCase{"short request", {17, 1, 65, 83}, true},
        RequestCase{"shortest request", {17, 1, 0, 18}, true},
        RequestCase{"checksum wraps past 255", {18, 2, 200, 100, 64}, true},
        RequestCase{"checksum off by one", {17, 1, 65, 84}, false},
        RequestCase{"length element wrong", {17, 2, 65, 83}, false},
        RequestCase{"unknown command", {19, 1, 65, 85}, false},
        RequestCase{"reply command", {0, 1, 65, 66}, false},
        RequestCase{"element above 255", {17, 1, 300, 62}, false},
        RequestCase{"three elements", {17, 0, 17}, false},
        RequestCase{"longest request", LongestRequest(), true}));

TEST(RequestRules, OneElementTooManyIsRefused) {
  std::vector<std::uint16_t> e(132, 0);
  e[0] = 18;
  e[1] = 129;
  // Computed rather than made up, so that the size is what gets the request refused.
  e[131] = RequestChecksum(e.data(), 132);
  EXPECT_FALSE(IsValidRequest(e.data(), 132));
}

struct ReplyCase {
  const char* what;
  std::vector<std::uint16_t> elements;
  bool accepted;
};

// Elements not given stay zero, as in a new block.
DataPackage PackageOf(const std::vector<std::uint16_t>& elements) {
  DataPackage p{};
  for (size_t i = 0; i < elements.size() && i < kPackageCapacity; ++i) p.element[i] = elements[i];
  return p;
}

class ReplyTest : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(ReplyTest, Apply) {
  const ReplyCase& c = GetParam();
  EXPECT_EQ(IsAcceptedReply(PackageOf(c.elements)), c.accepted) << c.what;
}

std::vector<std::uint16_t> LongReply(int count, bool goodChecksum) {
  std::vector<std::uint16_t> e(count + 7, 0);
  e[1] = static_cast<std::uint16_t>(count + 4);
  e[2] = 0xAA;  // outside the sum
  e[3] = 9;
  e[4] = static_cast<std::uint16_t>(count);
  unsigned sum = 9 + count;
  for (int k = 0; k < count; ++k) {
    e[5 + k] = static_cast<std::uint16_t>(k * 7 + 3);
    sum += e[5 + k];
  }
  // For 124 elements the sum is 53887, so the good checksum is 127 and the bad one 128.
  e[count + 5] = static_cast<std::uint16_t>((sum + (goodChecksum ? 0 : 1)) & 0xFF);
  e[count + 6] = 0x55;  // closing byte, outside the sum
  return e;
}

// With 0x103 the sum is 10+2+259+4 = 275, whose low byte 19 matches; a stored 0x113 is 275 itself
// and is refused.
INSTANTIATE_TEST_SUITE_P(
    Table, ReplyTest,
    ::testing::Values(
        ReplyCase{"short reply", {0, 1, 7, 0}, true},
        ReplyCase{"short reply of byte 0", {0, 1, 0, 0}, false},
        ReplyCase{"empty package of a new block", {0, 0, 0, 0}, false},
        ReplyCase{"long reply c=0, s == h1", {0, 4, 1, 9, 0, 9, 0xEE}, true},
        ReplyCase{"long reply c=0, s != h1", {0, 4, 1, 9, 0, 8, 0xEE}, false},
        ReplyCase{"long reply c=2", {0, 6, 5, 10, 2, 3, 4, 19, 0}, true},
        ReplyCase{"long reply, checksum low byte of a 16-bit element",
                  {0, 6, 5, 10, 2, 0x103, 4, 19, 0}, true},
        ReplyCase{"checksum compared as 16 bits", {0, 6, 5, 10, 2, 3, 4, 0x113, 0}, false},
        ReplyCase{"count points past the package", {0, 4, 1, 9, 5, 9, 0}, false},
        ReplyCase{"request fetched before the reply", {17, 1, 65, 83}, true},
        ReplyCase{"long reply c=124", LongReply(124, true), true},
        ReplyCase{"long reply c=124, bad checksum", LongReply(124, false), false}));

// A count of 200 would put the checksum at element 205, past the package's end.
TEST(ReplyTestBounds, LengthBeyondCapacityIsNotRead) {
  DataPackage p{};
  p.element[1] = 0xFFFF;
  p.element[4] = 200;
  EXPECT_FALSE(IsAcceptedReply(p));
}

}  // namespace
