// Element by element, at most 132 elements.
#include "channel/package_copies.h"

// Moves packages between the shared block and a process's own buffer, with the length element
// setting how much is copied each way.
bool CopyPackageOut(const ChannelBlock& block, DataPackage& buffer) {
  const std::uint16_t length = *static_cast<const volatile std::uint16_t*>(&block.package[1]);
  // Length 128 copies 131 elements, and the 0 takes index 131, the last one.
  if (length > kMaxPackageLength) return false;
  const int count = PackageElementCount(length);
  for (int i = 0; i < count; ++i) buffer.element[i] = block.package[i];
  buffer.element[count] = 0;
  return true;
}

void CopyPackageIn(ChannelBlock& block, const DataPackage& package) {
  const int count = PackageElementCount(package.element[1]);
  for (int i = 0; i < count; ++i) block.package[i] = package.element[i];
  block.package[count] = 0;
}
