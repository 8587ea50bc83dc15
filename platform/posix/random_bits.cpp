// The kernel's random bits through the system call itself: the libc
// wrapper is missing on older systems.
#include "platform/random_bits.h"

#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

namespace platform {

std::uint64_t RandomBits64() {
  std::uint64_t bits = 0;
  if (syscall(SYS_getrandom, &bits, sizeof(bits), 0) == static_cast<long>(sizeof(bits))) {
    return bits;
  }
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  bits = static_cast<std::uint64_t>(now.tv_sec) * 1000000000ull +
         static_cast<std::uint64_t>(now.tv_nsec);
  bits ^= static_cast<std::uint64_t>(getpid()) << 40;
  bits ^= reinterpret_cast<std::uintptr_t>(&bits);
  bits ^= bits >> 31;
  bits *= 0x9e3779b97f4a7c15ull;
  return bits ^ (bits >> 29);
}

}  // namespace platform
