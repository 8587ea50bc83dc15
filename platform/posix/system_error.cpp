// The system's words for an errno, and what a failed port open means.
#include "platform/system_error.h"

#include <cerrno>
#include <cstring>

namespace platform {

std::string ErrorText(int code) {
  char text[256] = "";
  // The GNU strerror_r gives its text back, maybe not in the buffer.
  const char* words = strerror_r(code, text, sizeof(text));
  return words ? words : "";
}

OpenFault ClassifyOpenError(int code) {
  switch (code) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
      return OpenFault::Missing;
    case EACCES:
    case EPERM:
      return OpenFault::NoPermission;
    case EBUSY:
      return OpenFault::Busy;
    case ENOTTY:
    case EINVAL:
    case EISDIR:
      return OpenFault::NotSerial;
    default:
      return OpenFault::Other;
  }
}

}  // namespace platform
