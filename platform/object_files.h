// The files behind named objects, for looks from outside the channel
// (tests, the soak). One implementation per platform
// (posix/object_files.cpp, win32/object_files.cpp).
#pragma once

#include <cstddef>

namespace platform {

// Where the platform keeps the object `name` as a file, for looks from
// outside the channel (tests, the soak): "/dev/shm/A3146.1000" on POSIX.
// False where objects are no files (Win32).
bool ObjectFilePath(const char* name, char* path, std::size_t size);
// Whether what stands at the object `name`'s file (a link, a FIFO, a file
// of the wrong mode) is this user's own, so that the user can remove it
// without anyone's help. False where nothing is there, and on Win32.
bool ObjectFileIsOwn(const char* name);

}  // namespace platform
