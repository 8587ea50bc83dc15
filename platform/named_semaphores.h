// Named counting semaphores with a maximum count, shared between processes.
// One implementation per platform (posix/named_semaphores.cpp,
// win32/named_semaphores.cpp); who took a count is taker_tokens.h.
#pragma once

#include <cstdint>

#include "platform/object_handle.h"

namespace platform {

ObjectResult CreateNamedSemaphore(const char* name, std::int32_t initial, std::int32_t maximum,
                                  ObjectHandle* semaphore);
ObjectResult OpenNamedSemaphore(const char* name, ObjectHandle* semaphore);
// Raises the count by one; AtMaximum when it already holds its maximum.
ObjectResult ReleaseNamedSemaphore(ObjectHandle semaphore);
// Takes one count, waiting at most timeoutMs (kWaitForever: no limit).
ObjectResult WaitNamedSemaphore(ObjectHandle semaphore, std::uint32_t timeoutMs);
// The same wait, looking at the count for up to spinUs first without
// sleeping, where that needs no system call (POSIX): for a signal that
// usually comes within microseconds. Then, until wakefulUs from the start,
// it sleeps in naps of a tenth of a millisecond, a release waking it at
// once: the processor stays quick to wake for a signal that comes within
// some milliseconds, and is left to others meanwhile. Elsewhere (Win32,
// whose timed waits end on the timer's tick) the plain wait.
ObjectResult WaitNamedSemaphoreSpinning(ObjectHandle semaphore, std::uint32_t timeoutMs,
                                        std::uint32_t spinUs, std::uint32_t wakefulUs = 0);
ObjectResult CloseNamedSemaphore(ObjectHandle semaphore);

}  // namespace platform
