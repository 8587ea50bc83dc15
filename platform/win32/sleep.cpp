// Pauses and the monotonic clock on Windows (Sleep, QueryPerformanceCounter).
#include "platform/sleep.h"

#include <windows.h>

namespace platform {

void SleepMs(std::uint32_t milliseconds) { Sleep(milliseconds); }

// Sleep(1) lasts a whole timer tick (15.6 ms by default): below a
// millisecond the processor is only given up to whoever waits for it.
void SleepUs(std::uint32_t microseconds) { Sleep(microseconds < 1000 ? 0 : microseconds / 1000); }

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
