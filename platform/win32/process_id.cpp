// The process id on Windows: GetCurrentProcessId(). Windows has no fork.
#include "platform/process_id.h"

#include <windows.h>

namespace platform {

std::uint32_t CurrentProcessId() { return static_cast<std::uint32_t>(GetCurrentProcessId()); }

std::uint32_t ForkGeneration() { return 0; }

}  // namespace platform
