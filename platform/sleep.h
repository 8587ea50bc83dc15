// Pausing the calling thread, and the monotonic clock that pauses and
// time limits are measured by.
#pragma once

#include <cstdint>

namespace platform {

void SleepMs(std::uint32_t milliseconds);
// Milliseconds from an arbitrary start; never goes back, whatever happens
// to the wall clock.
std::int64_t MonotonicMs();

}  // namespace platform
