// The tags of the exchange by identity (the session object's ExchangeTags,
// channel/shared_layout.h).
//
// A tag is unique to one post: a per-process random 64-bit start mixed with
// the number of the post in that process. The digest ties a tag to the
// request it was posted with.
#pragma once

#include <cstdint>

#include "channel/package.h"

// 0 is no tag: a tag made here is never 0.
constexpr std::uint64_t kNoTag = 0;

// This process's tag for its post number `post` (1, 2, ...): distinct for
// distinct numbers, and, by its random start, from every other process's.
std::uint64_t PostTag(std::uint32_t post);

// A digest of a package's elements 0 to L + 2 (a length above 128 counts
// as 128, so the digest never reads past 131 elements).
std::uint64_t RequestDigest(const std::uint16_t* elements);

// The low 16 bits of a tag, as the awaited mark in the block names it.
constexpr std::uint16_t MarkBitsOf(std::uint64_t tag) {
  return static_cast<std::uint16_t>(tag & 0xFFFFu);
}
