// What a Win32 serial port keeps of its line (platform/serial_port.h): the
// handle, the DCB and the COMMTIMEOUTS. Used by
// platform/win32/serial_port.cpp alone.
#pragma once

#include <windows.h>

namespace platform {

struct SerialNative {
  HANDLE port = INVALID_HANDLE_VALUE;
  DCB settings = {};
  COMMTIMEOUTS timeouts = {};
};

}  // namespace platform
