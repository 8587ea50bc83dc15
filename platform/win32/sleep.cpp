// Pauses and the monotonic clock on Windows (Sleep, QueryPerformanceCounter).
#include "platform/sleep.h"

#include <windows.h>

namespace platform {

void SleepMs(std::uint32_t milliseconds) { Sleep(milliseconds); }

namespace {

// The performance counter, not GetTickCount: the tick is 10 to 16 ms.
std::int64_t CounterIn(std::int64_t unitsPerSecond) {
  static const std::int64_t perSecond = [] {
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    return static_cast<std::int64_t>(frequency.QuadPart);
  }();
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  const std::int64_t ticks = now.QuadPart;
  return (ticks / perSecond) * unitsPerSecond + (ticks % perSecond) * unitsPerSecond / perSecond;
}

}  // namespace

std::int64_t MonotonicMs() { return CounterIn(1000); }
std::int64_t MonotonicUs() { return CounterIn(1000000); }

}  // namespace platform
