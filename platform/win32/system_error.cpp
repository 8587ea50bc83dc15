// The system's words for a Windows error code (FormatMessageA), and what a
// failed port open means.
#include "platform/system_error.h"

#include <windows.h>

namespace platform {

std::string ErrorText(int code) {
  char text[512] = "";
  const DWORD size =
      FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                     static_cast<DWORD>(code), 0, text, sizeof(text), nullptr);
  std::string words(text, size);
  // The system's text ends with a period and a line end.
  while (!words.empty() && (words.back() == '\n' || words.back() == '\r' ||
                            words.back() == ' ' || words.back() == '.')) {
    words.pop_back();
  }
  return words;
}

OpenFault ClassifyOpenError(int code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
      return OpenFault::Missing;
    // A COM port opened without sharing refuses a second opener so.
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
      return OpenFault::Busy;
    case ERROR_INVALID_FUNCTION:
    case ERROR_NOT_SUPPORTED:
      return OpenFault::NotSerial;
    default:
      return OpenFault::Other;
  }
}

}  // namespace platform
