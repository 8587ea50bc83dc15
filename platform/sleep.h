// Pausing the calling thread, and the monotonic clock that pauses and
// time limits are measured by.
#pragma once

#include <cstdint>

namespace platform {

void SleepMs(std::uint32_t milliseconds);
// A pause of about that many microseconds, for short waits between looks
// (Windows: a yield of the processor below a millisecond).
void SleepUs(std::uint32_t microseconds);
// Milliseconds from an arbitrary start; never goes back, whatever happens
// to the wall clock.
std::int64_t MonotonicMs();
// The same clock in microseconds; one clock for every process of the
// machine, so that a moment one process names another can wait for.
std::int64_t MonotonicUs();

}  // namespace platform
