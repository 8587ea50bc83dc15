// Random bits for identities that must not repeat across processes: the
// kernel's where it gives them, else a mix of what differs between two
// processes and two moments (process id, a fine clock, addresses).
// One implementation per platform.
#pragma once

#include <cstdint>

namespace platform {

std::uint64_t RandomBits64();

}  // namespace platform
