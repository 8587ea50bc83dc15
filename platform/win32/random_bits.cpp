// Without a random source in kernel32: the process and thread ids, which no
// two live processes share, the performance counter, which differs from
// one moment to the next, and an address, folded so every bit counts.
#include "platform/random_bits.h"

#include <windows.h>

namespace platform {

std::uint64_t RandomBits64() {
  LARGE_INTEGER counter;
  QueryPerformanceCounter(&counter);
  std::uint64_t bits = static_cast<std::uint64_t>(counter.QuadPart);
  bits ^= static_cast<std::uint64_t>(GetCurrentProcessId()) << 32;
  bits ^= static_cast<std::uint64_t>(GetCurrentThreadId()) << 16;
  bits ^= static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(&counter));
  bits ^= bits >> 33;
  bits *= 0xff51afd7ed558ccdull;
  bits ^= bits >> 33;
  bits *= 0xc4ceb9fe1a85ec53ull;
  return bits ^ (bits >> 33);
}

}  // namespace platform
