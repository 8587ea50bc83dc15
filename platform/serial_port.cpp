// What the serial port does the same way on every platform, through its own
// platform-specific steps.
#include "platform/serial_port.h"

#include <cstring>

namespace platform {

// Opened again by the name it was first given (a symlink is followed anew),
// with the settings and time-outs the server's start-up applies, silently.
SerialStatus SerialPort::Reopen() {
  if (IsOpen()) Close();
  char name[sizeof(name_)];
  std::memcpy(name, name_, sizeof(name));
  SerialStatus status = Open(name);
  std::uint32_t baudRate = 0;
  if (status.ok) status = ReadSettings();
  if (status.ok) status = ReadTimeouts();
  if (status.ok) status = ApplyLineSettings(&baudRate);
  if (status.ok) status = ApplyTimeouts();
  if (!status.ok && IsOpen()) Close();
  return status;
}

bool RateTaken(std::uint32_t asked, std::uint32_t set) {
  if (asked == 0 || set == 0) return false;
  const std::uint64_t off = asked > set ? asked - set : set - asked;
  return off * 50 <= asked;
}

}  // namespace platform
