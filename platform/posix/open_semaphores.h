// The semaphores this process has open, as far as the taker token needs to
// know them: a token may stay on from one open of the channel to the next
// only while no count taken under it is still out (taker_tokens.cpp), or a
// taker that closed the channel holding, say, the ready signal would look
// alive to the server for as long as its process lives. Part of the POSIX
// named semaphores (named_semaphores.cpp).
#pragma once

#include <cstdint>

namespace platform {
namespace semaphores {

// Whether a semaphore this process has open is taken now under `token`;
// true as well when that cannot be told (more open than are tracked).
bool AnyTakenUnder(std::uint32_t token);

}  // namespace semaphores
}  // namespace platform
