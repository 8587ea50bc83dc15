// Waiting, across processes, for a 32-bit word of shared memory to change,
// and waking those who wait on it. One implementation per platform.
#pragma once

#include <cstdint>

namespace platform {

// Returns once *word no longer holds `expected`, or once a waker woke the
// word's waiters, or after about timeoutUs at the latest; it may also
// return early for no reason, so callers look at the word again. The wait
// leaves the processor to others: it may spin for some microseconds, never
// for milliseconds.
void WaitWhileWordIs(const volatile std::uint32_t* word, std::uint32_t expected,
                     std::uint32_t timeoutUs);

// Wakes every process waiting on `word`, after the caller changed it.
// Nothing to do where waits poll.
void WakeWordWaiters(const volatile std::uint32_t* word);

}  // namespace platform
