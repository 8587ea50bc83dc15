// What the POSIX waits that look before they sleep share: the monotonic
// clock in nanoseconds, and the processor's hint that a loop is a spin.
#pragma once

#include <time.h>

#include <cstdint>

namespace platform {
namespace spin {

inline std::int64_t NowNs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

inline void Pause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

}  // namespace spin
}  // namespace platform
