// The running process's id, as the system's tools show it (ps, the task
// manager), for the server's state record.
#pragma once

#include <cstdint>

namespace platform {

std::uint32_t CurrentProcessId();

}  // namespace platform
