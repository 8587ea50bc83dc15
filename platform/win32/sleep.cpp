// Pauses and the monotonic clock on Windows (Sleep, QueryPerformanceCounter).
#include "platform/sleep.h"

#include <windows.h>

namespace platform {

void SleepMs(std::uint32_t milliseconds) { Sleep(milliseconds); }

// The performance counter, not GetTickCount: the tick is 10 to 16 ms.
std::int64_t MonotonicMs() {
  static const std::int64_t perSecond = [] {
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    return static_cast<std::int64_t>(frequency.QuadPart);
  }();
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  const std::int64_t ticks = now.QuadPart;
  return (ticks / perSecond) * 1000 + (ticks % perSecond) * 1000 / perSecond;
}

}  // namespace platform
