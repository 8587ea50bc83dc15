// The system's own words for an error code (strerror, FormatMessageA), and
// what a failed open of a port says about it, so that a message can give
// the cause and the fix. One implementation per platform.
#pragma once

#include <string>

namespace platform {

// The reason, without a final period or line end; "" when the system has
// no words for the code.
std::string ErrorText(int code);

enum class OpenFault {
  Missing,       // no device of that name
  NoPermission,  // this user may not open it
  Busy,          // another program holds it
  NotSerial,     // it is there, but no serial device
  Other,
};

// For a code that SerialPort::Open failed with.
OpenFault ClassifyOpenError(int code);

}  // namespace platform
