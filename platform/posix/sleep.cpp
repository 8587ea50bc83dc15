#include "platform/sleep.h"

#include <time.h>

#include <cerrno>

namespace platform {

void SleepMs(std::uint32_t milliseconds) {
  timespec left = {static_cast<time_t>(milliseconds / 1000),
                   static_cast<long>(milliseconds % 1000) * 1000000L};
  // A signal does not cut the pause short.
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

}  // namespace platform
