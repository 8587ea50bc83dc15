// The package rules (element counts, the checksum, the request test), as
// pure functions of the elements: nothing here touches the channel.
#include "channel/package.h"

#include <cmath>

// Judges requests and replies and computes the request checksum. CheckRequest works in stages, the
// count, then the head, then the elements, and a failed stage keeps the later ones from running;
// it fills the package as it tests. RequestFlaws::Broken reduces the flaws to the first rule
// broken, and IsValidRequest widens integer elements to doubles to pass through that same test.
// IsAcceptedReply stands apart, since a reply carries its own count and checksum position.
std::uint8_t RequestChecksum(const std::uint16_t* elements, int count) {
  unsigned sum = 0;
  for (int i = 0; i + 1 < count; ++i) sum += elements[i];
  return static_cast<std::uint8_t>(sum & 0xFFu);
}

namespace {

bool TruncatesTo(double value, double target) { return std::trunc(value) == target; }

bool TruncateToByte(double value, std::uint16_t* out) {
  const double whole = std::trunc(value);
  // Written as a negated test so that NaN, which fails every comparison, is refused too. After
  // truncation 255.9 passes as 255 and -0.5 as 0.
  if (!(whole >= 0.0 && whole <= 255.0)) return false;
  *out = static_cast<std::uint16_t>(whole);
  return true;
}

}  // namespace

RequestRule RequestFlaws::Broken() const {
  if (tooLong) return RequestRule::kTooLong;
  if (tooShort) return RequestRule::kTooShort;
  // Tested before incorrectHead, which a wrong length element also sets; the other way round,
  // kLength would never be returned.
  if (lengthElement) return RequestRule::kLength;
  if (incorrectHead) return RequestRule::kCommand;
  if (outOfRange) return RequestRule::kRange;
  if (notWhole) return RequestRule::kWhole;
  if (badChecksum) return RequestRule::kChecksum;
  return RequestRule::kKept;
}

RequestFlaws CheckRequest(const double* values, std::size_t count, DataPackage& package) {
  RequestFlaws flaws;
  if (count > static_cast<std::size_t>(kMaxPackageElements)) {
    flaws.tooLong = true;
  } else if (count < static_cast<std::size_t>(kMinRequestElements)) {
    flaws.tooShort = true;
  }
  // Fewer than two elements: there is no length element to test.
  if (count >= 2) {
    flaws.lengthElement = !TruncatesTo(values[1], static_cast<double>(count) - 3.0);
    const bool commandKnown =
        TruncatesTo(values[0], ShortReplyCommand) || TruncatesTo(values[0], LongReplyCommand);
    flaws.incorrectHead = flaws.lengthElement || !commandKnown;
  }
  // The element pass writes count + 1 elements to the package, so a count above 131 must not get
  // past here.
  if (flaws.tooLong || flaws.tooShort || flaws.incorrectHead) return flaws;

  const int elements = static_cast<int>(count);
  std::uint8_t checksum = 0;
  for (int i = 0; i < elements; ++i) {
    if (!TruncateToByte(values[i], &package.element[i])) {
      flaws.outOfRange = i + 1;
      return flaws;
    }
    if (!flaws.notWhole && values[i] != package.element[i]) flaws.notWhole = i + 1;
    // Wraps at 8 bits, which is the sum modulo 256: for 17, 1, 250 the sum 268 becomes 12, so the
    // request 17, 1, 250, 12 is kept.
    if (i != elements - 1) checksum = static_cast<std::uint8_t>(checksum + package.element[i]);
  }
  package.element[elements] = 0;
  flaws.badChecksum = package.element[elements - 1] != checksum;
  return flaws;
}

bool IsValidRequest(const std::uint16_t* elements, int count) {
  // Past 131 elements only the first two are read (the head's tests).
  const std::size_t size = count > 0 ? static_cast<std::size_t>(count) : 0;
  double values[kMaxPackageElements];
  for (std::size_t i = 0; i < size && i < sizeof(values) / sizeof(values[0]); ++i) {
    values[i] = elements[i];
  }
  DataPackage package;
  return CheckRequest(values, size, package).Broken() == RequestRule::kKept;
}

bool IsAcceptedReply(const DataPackage& package) {
  const std::uint16_t* e = package.element;
  const int length = e[1];
  // A short reply is accepted on a nonzero element 2 alone; with 0 there it falls to the next test
  // and is refused.
  if (length == 1 && e[2] != 0) return true;
  // Tested as a long reply: it needs element 4, the count c.
  if (length < 2) return false;
  const int last = length + 2;  // index of the package's last element
  if (last >= kPackageCapacity) return false;
  const int count = e[4];
  const int checksumIndex = count + 5;
  // The count comes from the reply itself, so it must not place the checksum past the last
  // element. With length 5 the last index is 7: a count of 2 puts the checksum at 7, and a count
  // of 3 is refused.
  if (checksumIndex > last) return false;
  unsigned sum = 0;
  for (int i = 3; i <= count + 4; ++i) sum += e[i] & 0xFFu;
  return e[checksumIndex] == (sum & 0xFFu);
}
