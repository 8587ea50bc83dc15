// The DataPackage: the unit that travels between MATLAB, the shared block and
// the device. Command, length L, L payload elements, a last element (the
// checksum in a request), then a 0 terminator that is not part of it.
#pragma once

#include <cstddef>
#include <cstdint>

// Every place that holds a package has room for this many elements,
// terminator included.
constexpr int kPackageCapacity = 132;
constexpr int kMaxPackageElements = kPackageCapacity - 1;  // 131
constexpr int kMaxPackageLength = kMaxPackageElements - 3;  // 128
constexpr int kMinRequestElements = 4;
constexpr int kMaxLongReplyCount = kMaxPackageElements - 7;  // 124

constexpr std::uint16_t ShortReplyCommand = 17;
constexpr std::uint16_t LongReplyCommand = 18;

struct DataPackage {
  std::uint16_t element[kPackageCapacity];
};

// Number of elements a package of this length element occupies (L + 3).
constexpr int PackageElementCount(std::uint16_t length) { return int(length) + 3; }

// The request checksum: the sum of every element but the last, modulo 256.
std::uint8_t RequestChecksum(const std::uint16_t* elements, int count);

// The request rules, the one place they are written: 4 to 131 elements,
// element 1 = count - 3, command 17 or 18, every element a whole number
// 0..255, the last one the checksum.
enum class RequestRule {
  kKept,  // no rule is broken
  kTooLong,
  kTooShort,
  kLength,  // element 1 is not count - 3
  kCommand,
  kRange,  // an element outside 0..255
  kWhole,  // an element with a fraction
  kChecksum,
};

// What a request breaks, each rule as the classic send mode tests it (it
// prints them in this order; values are truncated toward zero there, so a
// fraction alone refuses nothing).
struct RequestFlaws {
  bool tooLong = false;
  bool tooShort = false;
  bool incorrectHead = false;  // length element or command
  bool lengthElement = false;  // which of the two
  int outOfRange = 0;          // 1-based position of the first element outside 0..255
  bool badChecksum = false;
  int notWhole = 0;  // 1-based position of the first element with a fraction

  // The send mode's verdict: its messages and result depend on these only.
  bool Refused() const { return tooLong || tooShort || incorrectHead || outOfRange || badChecksum; }
  // The first rule broken, in RequestRule's order.
  RequestRule Broken() const;
};

// Tests the `count` values against the request rules and builds the
// request, terminator included, in `package`. Reads values[0] and values[1]
// (where count reaches them) and, only when the count and the head pass,
// the rest; the element pass stops at the first value out of range, as the
// send mode reports them.
RequestFlaws CheckRequest(const double* values, std::size_t count, DataPackage& package);

// Every request rule kept (CheckRequest on the elements' values).
bool IsValidRequest(const std::uint16_t* elements, int count);

// The reply test applied by MATLAB's receive mode; reads only elements 0 to
// L + 2 of the package (and never past its 132 elements).
bool IsAcceptedReply(const DataPackage& package);
