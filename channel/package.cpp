// The package rules (element counts, the checksum, the request test), as
// pure functions of the elements: nothing here touches the channel.
#include "channel/package.h"

std::uint8_t RequestChecksum(const std::uint16_t* elements, int count) {
  unsigned sum = 0;
  for (int i = 0; i + 1 < count; ++i) sum += elements[i];
  return static_cast<std::uint8_t>(sum & 0xFFu);
}

bool IsValidRequest(const std::uint16_t* elements, int count) {
  if (count < kMinRequestElements || count > kMaxPackageElements) return false;
  if (elements[1] != count - 3) return false;
  if (elements[0] != ShortReplyCommand && elements[0] != LongReplyCommand) return false;
  for (int i = 0; i < count; ++i) {
    if (elements[i] > 255) return false;
  }
  return elements[count - 1] == RequestChecksum(elements, count);
}

bool IsAcceptedReply(const DataPackage& package) {
  const std::uint16_t* e = package.element;
  const int length = e[1];
  if (length == 1 && e[2] != 0) return true;
  // Tested as a long reply: it needs element 4, the count c.
  if (length < 2) return false;
  const int last = length + 2;  // index of the package's last element
  if (last >= kPackageCapacity) return false;
  const int count = e[4];
  const int checksumIndex = count + 5;
  if (checksumIndex > last) return false;
  unsigned sum = 0;
  for (int i = 3; i <= count + 4; ++i) sum += e[i] & 0xFFu;
  return e[checksumIndex] == (sum & 0xFFu);
}
