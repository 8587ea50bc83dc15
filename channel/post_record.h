// The post record: the channel's sixth object, of this release's protocol
// alone (classic programs never open it). It carries a request's identity to
// the server and back with the reply, so that a session takes a reply as its
// own only when the server says that it answers that session's post, and
// never by predicting which reply will be its own. It is read and written
// only under the channel's lock, together with the block.
//
// A tag is unique to one post: a per-process random 64-bit start mixed with
// the number of the post in that process. The digest ties a tag to the
// request it was posted with, so that a classic post that replaced a tagged
// request in the block (a classic session left holding an earlier server's
// ready signal) is never answered under the tag.
//
// The object also holds the server's state record (channel/server_state.h)
// at kStateRecordOffset, and past both the taker tokens of the platform
// (platform/named_objects.h): they meet only in its name.
#pragma once

#include <cstdint>

#include "channel/package.h"
#include "platform/taker_tokens.h"

struct PostRecord {
  std::uint64_t requestTag;     // the tagged request in the block (0: untagged),
  std::uint64_t requestDigest;  // with the digest of its elements
  std::uint64_t servingTag;     // the request the server relays now (0: untagged)
  std::uint64_t replyTag;       // the request the stored reply answers (0: untagged)
};

// The object: the record at its start, the platform's taker records after
// it (platform/named_objects.h).
constexpr std::uint32_t kPostRecordSize = platform::kTakerObjectSize;
static_assert(sizeof(PostRecord) <= platform::kTakerAreaOffset, "the record fits before the takers");

// The hints of channel/turn_hints.cpp, 32-bit words after the post record,
// read and written without the lock: the answer's due moment (written by
// the server alone) and the earliest waiting session's claim.
constexpr std::uint32_t kAnswerDueOffset = 64;
constexpr std::uint32_t kEarliestTurnOffset = 68;
static_assert(sizeof(PostRecord) <= kAnswerDueOffset, "the post record ends before the hints");

// Where the server's state record starts: after the post record, before
// the takers (its own static_assert checks its end).
constexpr std::uint32_t kStateRecordOffset = 256;
static_assert(sizeof(PostRecord) <= kStateRecordOffset, "the post record ends before the state");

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
