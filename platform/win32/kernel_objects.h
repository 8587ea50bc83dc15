// What every Win32 named object's creation and opening share. Used by
// platform/win32/ alone.
#pragma once

#include <windows.h>

#include "platform/object_handle.h"

namespace platform {
namespace kernel {

// Default security, handles not inheritable: used for every creation.
inline SECURITY_ATTRIBUTES DefaultAttributes() {
  SECURITY_ATTRIBUTES attributes;
  attributes.nLength = sizeof(attributes);
  attributes.lpSecurityDescriptor = nullptr;
  attributes.bInheritHandle = FALSE;
  return attributes;
}

// What a failed open of a named object says.
inline ObjectResult NotFoundOrFailed() {
  DWORD error = GetLastError();
  return (error == ERROR_FILE_NOT_FOUND) ? ObjectResult::NotFound : ObjectResult::Failed;
}

}  // namespace kernel
}  // namespace platform
