// The semaphores this process has open, as far as the taker token needs to
// know them: a token may stay on from one open of the channel to the next
// only while no count taken under it is still out (taker_tokens.cpp), or a
// taker that closed the channel holding, say, the ready signal would look
// alive to the server for as long as its process lives. And a semaphore's
// futex word, which the looks at its taker read and the give-back swaps.
// Part of the POSIX named semaphores (named_semaphores.cpp).
#pragma once

#include <cstdint>

#include "platform/object_handle.h"
#include "platform/posix/taker_tokens.h"

namespace platform {
namespace semaphores {

// The futex word: the count in the low bits, the last taker's token above.
constexpr std::uint32_t kCountBits = 32 - tokens::kTokenBits;
constexpr std::uint32_t kCountMask = (1u << kCountBits) - 1u;
inline std::uint32_t CountOf(std::uint32_t word) { return word & kCountMask; }
inline std::uint32_t TokenOf(std::uint32_t word) { return word >> kCountBits; }

// Whether a semaphore this process has open is taken now under `token`;
// true as well when that cannot be told (more open than are tracked).
bool AnyTakenUnder(std::uint32_t token);

// The word of an open semaphore as it is now.
std::uint32_t WordOf(ObjectHandle semaphore);
// Sets the count to 1, waking a waiter, when the word is still `take`; false
// changing nothing when it is not.
bool GiveBackIfUnchanged(ObjectHandle semaphore, std::uint32_t take);

}  // namespace semaphores
}  // namespace platform
