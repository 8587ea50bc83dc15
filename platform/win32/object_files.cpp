// The files behind named objects on Win32: there are none. A mapping or a
// semaphore lives in the kernel alone, and goes with its last handle.
#include "platform/object_files.h"

#include <cstddef>

namespace platform {

bool ObjectFilePath(const char* /*name*/, char* /*path*/, std::size_t /*size*/) { return false; }
bool ObjectFileIsOwn(const char* /*name*/) { return false; }

}  // namespace platform
