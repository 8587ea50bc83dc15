// Named shared memory between processes. One implementation per platform
// (posix/shared_memory.cpp, win32/shared_memory.cpp); nothing outside
// platform/ sees a platform header.
#pragma once

#include <cstdint>

#include "platform/object_handle.h"

namespace platform {

// Create returns the existing object when the name is taken.
ObjectResult CreateSharedMemory(const char* name, std::uint32_t size, ObjectHandle* mapping);
// Whether an object outlives a creator that was killed (POSIX: its name
// stays until it is removed), so that a new creator that finds none knows
// that no earlier one ended without removing it. Win32 objects go with
// their last handle.
bool ObjectsOutliveAKilledCreator();
ObjectResult OpenSharedMemory(const char* name, ObjectHandle* mapping);
// Maps the whole object for reading and writing; size is what the caller needs.
ObjectResult MapSharedMemory(ObjectHandle mapping, std::uint32_t size, void** view);
ObjectResult UnmapSharedMemory(void* view, std::uint32_t size);
ObjectResult CloseSharedMemory(ObjectHandle mapping);

}  // namespace platform
