// Waiting, across processes, for a 32-bit word of shared memory to change,
// and waking those who wait on it. One implementation per platform.
#pragma once

#include <cstdint>

#include "platform/object_handle.h"

namespace platform {

// Returns once *word no longer holds `expected`, or once a waker woke the
// word's waiters, or after about timeoutUs at the latest; it may also
// return early for no reason, so callers look at the word again. The wait
// leaves the processor to others: it may spin for some microseconds, never
// for milliseconds.
void WaitWhileWordIs(const volatile std::uint32_t* word, std::uint32_t expected,
                     std::uint32_t timeoutUs);

// Sleeps while *word holds `expected` until about the monotonic moment
// `wakeUs` (platform/sleep.h), without a spin: for a wait whose change is
// not expected before a known moment, so that the waiter is back on the
// processor when it comes instead of being woken after it. A change wakes
// it at once. True when it slept; false at once when the moment is near or
// past, or where a timed wait that runs out is coarse (Win32 at its default
// timer resolution pays a whole tick for it): the caller then waits as it
// otherwise would.
bool SleepWhileWordIsUntil(const volatile std::uint32_t* word, std::uint32_t expected,
                           std::int64_t wakeUs);
// Whether SleepWhileWordIsUntil sleeps at all here.
bool TimedWaitsAreFine();

// Wakes every process waiting on `word`, after the caller changed it. It
// may wake waiters of other words of the channel too (they look again).
void WakeWordWaiters(const volatile std::uint32_t* word);

// Where waiters sleep on kernel objects of the channel's own rather than on
// the word itself (Win32), the channel's creator makes them beside the
// object `name` that it gave HoldTakerToken, and closes them when done.
// The words whose waits they serve are those of processes that hold a
// token on that object; a process without one (or a channel whose creator
// made none) looks at the word instead. Nothing to make on POSIX, where the
// kernel matches waiters and wakers by the shared word.
ObjectResult CreateWordWakers(const char* name);
void CloseWordWakers(const char* name);

}  // namespace platform
