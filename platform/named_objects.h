// Named kernel objects shared between processes: a shared-memory block and
// counting semaphores with a maximum count. One implementation per platform
// (win32/, posix/); nothing outside platform/ sees a platform header.
#pragma once

#include <cstdint>

namespace platform {

// Opaque handle of one named object; nullptr means "none".
using ObjectHandle = void*;

constexpr std::uint32_t kWaitForever = 0xFFFFFFFFu;

enum class ObjectResult {
  Ok,
  NotFound,   // open-only: no object has that name
  AtMaximum,  // release: the semaphore already holds its maximum count
  TimedOut,   // wait: the time limit ran out, nothing consumed
  Failed,     // any other failure
};

// Shared memory. Create returns the existing object when the name is taken.
ObjectResult CreateSharedMemory(const char* name, std::uint32_t size, ObjectHandle* mapping);
ObjectResult OpenSharedMemory(const char* name, ObjectHandle* mapping);
// Maps the whole object for reading and writing; size is what the caller needs.
ObjectResult MapSharedMemory(ObjectHandle mapping, std::uint32_t size, void** view);
ObjectResult UnmapSharedMemory(void* view, std::uint32_t size);
ObjectResult CloseSharedMemory(ObjectHandle mapping);

// Counting semaphores with a maximum count.
ObjectResult CreateNamedSemaphore(const char* name, std::int32_t initial, std::int32_t maximum,
                                  ObjectHandle* semaphore);
ObjectResult OpenNamedSemaphore(const char* name, ObjectHandle* semaphore);
// Raises the count by one; AtMaximum when it already holds its maximum.
ObjectResult ReleaseNamedSemaphore(ObjectHandle semaphore);
// Takes one count, waiting at most timeoutMs (kWaitForever: no limit).
ObjectResult WaitNamedSemaphore(ObjectHandle semaphore, std::uint32_t timeoutMs);
ObjectResult CloseNamedSemaphore(ObjectHandle semaphore);

// Called by the creator when it is done: where names outlive their handles
// (POSIX), the name is removed so that later opens fail as on Win32 once the
// last handle closes. A no-op where the kernel does this by itself.
void RetireObjectName(const char* name);

}  // namespace platform
