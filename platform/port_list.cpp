// The order of port names, alike on every platform.
#include "platform/port_list.h"

#include <cstddef>

namespace platform {
namespace {

// Where the digits at the end of the name begin.
std::size_t NumberStart(const std::string& name) {
  std::size_t at = name.size();
  while (at > 0 && name[at - 1] >= '0' && name[at - 1] <= '9') --at;
  return at;
}

}  // namespace

bool PortNameBefore(const std::string& a, const std::string& b) {
  const std::size_t aAt = NumberStart(a);
  const std::size_t bAt = NumberStart(b);
  const std::string aStem = a.substr(0, aAt);
  const std::string bStem = b.substr(0, bAt);
  if (aStem != bStem) return aStem < bStem;
  const std::string aDigits = a.substr(aAt);
  const std::string bDigits = b.substr(bAt);
  // Leading zeros aside, the longer number is the larger.
  const std::size_t aZeros = aDigits.find_first_not_of('0');
  const std::size_t bZeros = bDigits.find_first_not_of('0');
  const std::string aNumber = aZeros == std::string::npos ? "" : aDigits.substr(aZeros);
  const std::string bNumber = bZeros == std::string::npos ? "" : bDigits.substr(bZeros);
  if (aNumber.size() != bNumber.size()) return aNumber.size() < bNumber.size();
  if (aNumber != bNumber) return aNumber < bNumber;
  return a < b;
}

}  // namespace platform
