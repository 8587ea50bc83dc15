// Taker tokens on POSIX: a process's token is a write lock on one byte of
// the channel's session object, an open-file-description lock (F_OFD_SETLK)
// on a descriptor of the token's own. The kernel drops it with that
// descriptor, so a process that ended, whatever the way, holds no token,
// while a live or stopped one always does; the look (F_OFD_GETLK) sees the
// same answer from any pid namespace, and never takes anything. A token is
// a random 24-bit number, drawn anew for every hold, so a number that an
// ended taker left in a semaphore does not come back by chance.
// Part of the POSIX named objects, used by platform/posix/ alone.
#pragma once

#include <cstdint>

namespace platform {
namespace tokens {

constexpr std::uint32_t kTokenBits = 24;
constexpr std::uint32_t kNoToken = 0;

// This process's token, or kNoToken while it holds none. A child forked
// while the token was held holds none of its own until it asks for one.
std::uint32_t Own();

enum class TokenLook { Held, Released, Unknown };
// Whether a live process holds `token`, looked at through this process's
// own token (Unknown while it holds none).
TokenLook LookAt(std::uint32_t token);

}  // namespace tokens
}  // namespace platform
