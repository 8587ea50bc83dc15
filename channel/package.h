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

// Every request rule: 4 to 131 elements, element 1 = count - 3, command 17 or
// 18, every element 0..255, checksum matching.
bool IsValidRequest(const std::uint16_t* elements, int count);

// The reply test applied by MATLAB's receive mode; reads only elements 0 to
// L + 2 of the package (and never past its 132 elements).
bool IsAcceptedReply(const DataPackage& package);
