// The request rules and the reply test on arbitrary packages: never read past
// the package, and agree both ways with the rules written out again plainly
// (what they accept obeys the rules, and what obeys the rules is accepted;
// a refused request is refused for the rule the plain reading breaks first).
// Random elements almost never make a valid package, so flag bits of the
// input mend chosen fields into shape, one rule at a time: the fuzzer then
// meets every mix of kept and broken rules.
#include <cstring>

#include "channel/package.h"
#include "fuzz_input.h"

namespace {

// The request rules, as a user would read them: the first one broken.
RequestRule FirstBrokenRule(const std::uint16_t* e, int count) {
  if (count > 131) return RequestRule::kTooLong;               // at most 131 elements
  if (count < 4) return RequestRule::kTooShort;                // at least 4
  if (e[1] != count - 3) return RequestRule::kLength;          // element 1: the count minus 3
  if (e[0] != 17 && e[0] != 18) return RequestRule::kCommand;  // a command the device knows
  unsigned sum = 0;
  for (int i = 0; i < count; ++i) {
    if (e[i] > 255) return RequestRule::kRange;  // every element a byte value
    if (i < count - 1) sum += e[i];
  }
  // The last element: the sum of the others.
  return e[count - 1] == sum % 256 ? RequestRule::kKept : RequestRule::kChecksum;
}

// The reply test, as a user would read it, for a package in a buffer of
// 132 elements.
bool PassesTheReplyTest(const DataPackage& p) {
  const int length = p.element[1];
  if (length == 1 && p.element[2] != 0) return true;  // a short reply
  if (length < 2) return false;                        // no count element
  if (length + 3 > kPackageCapacity) return false;     // not a package of this buffer
  const int count = p.element[4];
  if (count + 5 > length + 2) return false;  // the checksum lies past the package
  unsigned sum = 0;
  for (int i = 3; i <= count + 4; ++i) sum += p.element[i] % 256;
  return p.element[count + 5] == sum % 256;
}

enum Mend : std::uint8_t {
  kMendLength = 1,
  kMendCommand = 2,
  kMendElements = 4,
  kMendChecksum = 8,
  kLongCommand = 16,
};

void CheckRequest(fuzzinput::Reader& input) {
  const int count = input.Byte() % (kPackageCapacity + 1);
  const std::uint8_t mend = input.Byte();
  // Exactly `count` elements on the heap, so that ASan sees any read past them.
  std::uint16_t* elements = new std::uint16_t[count > 0 ? count : 1];
  for (int i = 0; i < count; ++i) {
    elements[i] = input.Element();
    if (mend & kMendElements) elements[i] &= 0xFF;
  }
  if (count >= 2 && (mend & kMendLength)) elements[1] = static_cast<std::uint16_t>(count - 3);
  if (count >= 1 && (mend & kMendCommand)) {
    elements[0] = (mend & kLongCommand) ? LongReplyCommand : ShortReplyCommand;
  }
  if (count >= 1 && (mend & kMendChecksum)) {
    unsigned sum = 0;
    for (int i = 0; i + 1 < count; ++i) sum += elements[i];
    elements[count - 1] = static_cast<std::uint16_t>(sum % 256);
  }
  const RequestRule plain = FirstBrokenRule(elements, count);
  FUZZ_CHECK(IsValidRequest(elements, count) == (plain == RequestRule::kKept));
  // The module's reading of the same values names the same rule.
  double values[kPackageCapacity];
  for (int i = 0; i < count; ++i) values[i] = elements[i];
  DataPackage built;
  FUZZ_CHECK(CheckRequest(values, static_cast<std::size_t>(count), built).Broken() == plain);
  delete[] elements;
}

enum ReplyShape : std::uint8_t {
  kShapeShort = 1,     // length 1
  kShapeLong = 2,      // length c + 4, for the count c it holds
  kShapeBytes = 4,     // every element a byte value
  kShapeChecksum = 8,  // the device's checksum where the count puts it
};

void CheckReply(fuzzinput::Reader& input) {
  const std::uint8_t shape = input.Byte();
  DataPackage reply;
  std::memset(&reply, 0, sizeof(reply));
  for (int i = 0; i < kPackageCapacity && !input.Empty(); ++i) {
    reply.element[i] = input.Element();
    if (shape & kShapeBytes) reply.element[i] &= 0xFF;
  }
  std::uint16_t* e = reply.element;
  if (shape & kShapeShort) e[1] = 1;
  if (shape & kShapeLong) {
    e[4] = static_cast<std::uint16_t>(e[4] % (kMaxLongReplyCount + 1));
    e[1] = static_cast<std::uint16_t>(e[4] + 4);
  }
  if ((shape & kShapeChecksum) && e[4] + 5 < kPackageCapacity) {
    unsigned sum = 0;
    for (int i = 3; i <= e[4] + 4; ++i) sum += e[i] % 256;
    e[e[4] + 5] = static_cast<std::uint16_t>(sum % 256);
  }
  FUZZ_CHECK(IsAcceptedReply(reply) == PassesTheReplyTest(reply));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzinput::Reader input(data, size);
  CheckRequest(input);
  CheckReply(input);
  return 0;
}
