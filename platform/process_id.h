// The running process's id, as the system's tools show it (ps, the task
// manager), for the server's state record.
#pragma once

#include <cstdint>

namespace platform {

std::uint32_t CurrentProcessId();

// A number that changes in a process forked from this one, read from memory
// (no call into the kernel): state drawn for this process (the tags of its
// posts) is drawn again where it differs from the number it was drawn under.
// Win32 processes are never forked: always 0 there.
std::uint32_t ForkGeneration();

}  // namespace platform
