// The word wait on a futex of the shared mapping: not a private futex, so
// the kernel matches waiters and wakers of different processes by the page
// they share, and a sleeping waiter costs no processor time.
#include "platform/word_wait.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <climits>

namespace platform {

void WaitWhileWordIs(const volatile std::uint32_t* word, std::uint32_t expected,
                     std::uint32_t timeoutUs) {
  if (*word != expected || timeoutUs == 0) return;
  const timespec limit = {static_cast<time_t>(timeoutUs / 1000000u),
                          static_cast<long>(timeoutUs % 1000000u) * 1000L};
  // The kernel compares the word with `expected` itself before it sleeps,
  // so a change made in between is never slept through. A signal or a
  // spurious wake ends the wait early; the caller looks again.
  syscall(SYS_futex, const_cast<std::uint32_t*>(word), FUTEX_WAIT, expected, &limit, nullptr, 0);
}

void WakeWordWaiters(const volatile std::uint32_t* word) {
  syscall(SYS_futex, const_cast<std::uint32_t*>(word), FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
}

}  // namespace platform
