// The word wait on a futex of the shared mapping: not a private futex, so
// the kernel matches waiters and wakers of different processes by the page
// they share, and a sleeping waiter costs no processor time. A short spin
// comes first: an instant device's answer comes back through the relay
// within about 0.2 ms, and a waiter that has not gone to sleep sees it
// without waiting to be scheduled again (a yield between looks would let a
// busy machine's other work run first, which is the very delay the spin is
// for). Anything longer (an answer at wire speed, another session's turn)
// is slept through: 0.3 ms of a core per wait at most, so that a machine
// with more waiters than cores is not kept busy by the waiting.
#include "platform/word_wait.h"

#include "platform/posix/spin_clock.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <climits>
#include <cstdint>

namespace platform {

namespace {

constexpr std::int64_t kSpinNs = 300000;
constexpr std::int64_t kShortestSleepNs = 50000;

}  // namespace

void WaitWhileWordIs(const volatile std::uint32_t* word, std::uint32_t expected,
                     std::uint32_t timeoutUs) {
  if (*word != expected || timeoutUs == 0) return;
  const std::int64_t start = spin::NowNs();
  const std::int64_t spinNs = timeoutUs * 1000LL < kSpinNs ? timeoutUs * 1000LL : kSpinNs;
  while (spin::NowNs() - start < spinNs) {
    if (*word != expected) return;
    spin::Pause();
  }
  timeoutUs -= static_cast<std::uint32_t>(spinNs / 1000);
  if (timeoutUs == 0) return;
  const timespec limit = {static_cast<time_t>(timeoutUs / 1000000u),
                          static_cast<long>(timeoutUs % 1000000u) * 1000L};
  // The kernel compares the word with `expected` itself before it sleeps,
  // so a change made in between is never slept through. A signal or a
  // spurious wake ends the wait early; the caller looks again.
  syscall(SYS_futex, const_cast<std::uint32_t*>(word), FUTEX_WAIT, expected, &limit, nullptr, 0);
}

bool SleepWhileWordIsUntil(const volatile std::uint32_t* word, std::uint32_t expected,
                           std::int64_t wakeUs) {
  const std::int64_t leftNs = wakeUs * 1000 - spin::NowNs();
  // Shorter sleeps are not worth the wake-up they cost.
  if (leftNs < kShortestSleepNs || *word != expected) return false;
  const timespec limit = {static_cast<time_t>(leftNs / 1000000000),
                          static_cast<long>(leftNs % 1000000000)};
  syscall(SYS_futex, const_cast<std::uint32_t*>(word), FUTEX_WAIT, expected, &limit, nullptr, 0);
  return true;
}

bool TimedWaitsAreFine() { return true; }

void WakeWordWaiters(const volatile std::uint32_t* word) {
  syscall(SYS_futex, const_cast<std::uint32_t*>(word), FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
}

// The futex needs no object of its own.
ObjectResult CreateWordWakers(const char*) { return ObjectResult::Ok; }
void CloseWordWakers(const char*) {}

}  // namespace platform
