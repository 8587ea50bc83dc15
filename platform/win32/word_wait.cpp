// The word wait on Windows. WaitOnAddress wakes only waiters of the same
// process, so a waiter watches the word: a short spin for an answer that is
// about to come, then a look every millisecond with the processor left to
// others in between. No waker is needed.
#include "platform/word_wait.h"

#include <windows.h>

namespace platform {

namespace {

constexpr int kSpinLooks = 2000;  // some tens of microseconds

LONGLONG TicksNow() {
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return now.QuadPart;
}

}  // namespace

void WaitWhileWordIs(const volatile std::uint32_t* word, std::uint32_t expected,
                     std::uint32_t timeoutUs) {
  for (int look = 0; look < kSpinLooks; ++look) {
    if (*word != expected || timeoutUs == 0) return;
    YieldProcessor();
  }
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  const LONGLONG start = TicksNow();
  const LONGLONG limit = frequency.QuadPart * static_cast<LONGLONG>(timeoutUs) / 1000000;
  while (*word == expected && TicksNow() - start < limit) Sleep(1);
}

void WakeWordWaiters(const volatile std::uint32_t*) {}

}  // namespace platform
