// The process id on POSIX: getpid(); and the count of forks, raised in
// every child a fork makes.
#include "platform/process_id.h"

#include <pthread.h>
#include <unistd.h>

namespace platform {
namespace {

std::uint32_t generation = 0;
void RaiseGeneration() { ++generation; }

}  // namespace

std::uint32_t CurrentProcessId() { return static_cast<std::uint32_t>(getpid()); }

// Counted from the first call on: what was drawn before it was drawn under 0,
// and no fork before then can have copied it.
std::uint32_t ForkGeneration() {
  static const bool counted = pthread_atfork(nullptr, nullptr, RaiseGeneration) == 0;
  (void)counted;
  return __atomic_load_n(&generation, __ATOMIC_RELAXED);
}

}  // namespace platform
