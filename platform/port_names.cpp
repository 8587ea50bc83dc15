// The port-naming rules (port_names.h).
#include "platform/port_names.h"

#include <cstdio>
#include <cstring>

namespace platform {
namespace {

// Where the digits at the end of the name begin.
std::size_t NumberStart(const std::string& name) {
  std::size_t at = name.size();
  while (at > 0 && name[at - 1] >= '0' && name[at - 1] <= '9') --at;
  return at;
}

}  // namespace

int ComPortNumber(const char* name) {
  if (std::strncmp(name, "COM", 3) != 0 || name[3] < '1' || name[3] > '9') return 0;
  int number = 0;
  for (const char* digit = name + 3; *digit != '\0'; ++digit) {
    if (*digit < '0' || *digit > '9') return 0;
    number = number * 10 + (*digit - '0');
    if (number > kHighestComPort) return 0;
  }
  return number;
}

std::string PortNamed(const char* value, bool acceptDevicePaths) {
  if (std::strncmp(value, "com", 3) == 0 || std::strncmp(value, "COM", 3) == 0) {
    const std::string name = std::string("COM") + (value + 3);
    if (ComPortNumber(name.c_str()) != 0) return name;
    return "";
  }
  if (!acceptDevicePaths) return "";
  if (value[0] == '/') return value;
  // ttyUSB0, ttyACM0, ttyS0: a device of /dev by its own name.
  if (std::strncmp(value, "tty", 3) == 0 && value[3] != '\0' &&
      std::strchr(value, '/') == nullptr) {
    return std::string("/dev/") + value;
  }
  return "";
}

bool Win32PortPath(const char* name, char* path, std::size_t size) {
  const bool comPort = ComPortNumber(name) != 0;
  const int written = std::snprintf(path, size, "%s%s", comPort ? "\\\\.\\" : "", name);
  return written >= 0 && static_cast<std::size_t>(written) < size;
}

bool PosixPortPath(const char* name, char (&path)[256]) {
  if (name[0] == '/') {
    if (std::strlen(name) >= sizeof(path)) return false;
    std::strcpy(path, name);
    return true;
  }
  const int number = ComPortNumber(name);
  if (number == 0) return false;
  std::snprintf(path, sizeof(path), "/dev/ttyS%d", number - 1);
  return true;
}

std::string ListedTtyName(const std::string& entry) { return "/dev/" + entry; }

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
