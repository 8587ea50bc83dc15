// The request rules and the reply test on arbitrary packages: never read past
// the package, and agree with the rules written out again plainly.
#include <cstring>

#include "channel/package.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzinput::Reader input(data, size);
  const int count = input.Byte() % (kPackageCapacity + 1);
  // Exactly `count` elements on the heap, so that ASan sees any read past them.
  std::uint16_t* elements = new std::uint16_t[count > 0 ? count : 1];
  for (int i = 0; i < count; ++i) elements[i] = input.Element();

  const bool valid = IsValidRequest(elements, count);
  if (valid) {
    FUZZ_CHECK(count >= 4 && count <= 131);
    FUZZ_CHECK(elements[1] == count - 3);
    FUZZ_CHECK(elements[0] == 17 || elements[0] == 18);
    unsigned sum = 0;
    for (int i = 0; i < count; ++i) FUZZ_CHECK(elements[i] <= 255);
    for (int i = 0; i + 1 < count; ++i) sum += elements[i];
    FUZZ_CHECK(elements[count - 1] == (sum & 0xFF));
  }
  delete[] elements;

  DataPackage reply;
  std::memset(&reply, 0, sizeof(reply));
  for (int i = 0; i < kPackageCapacity && !input.Empty(); ++i) reply.element[i] = input.Element();
  if (IsAcceptedReply(reply)) {
    const int length = reply.element[1];
    FUZZ_CHECK(length + 2 < kPackageCapacity);  // every element read lies in the buffer
    if (!(length == 1 && reply.element[2] != 0)) {
      FUZZ_CHECK(length >= 2);
      FUZZ_CHECK(reply.element[4] + 5 <= length + 2);
    }
  }
  return 0;
}
