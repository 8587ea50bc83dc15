// Every byte the programs share: the block (the mapping 'A') and the session
// object (the mapping after the semaphores). Nothing else defines where a
// shared byte lies; docs/protocol.md draws both. One layout in 32-bit and
// 64-bit processes: fixed-width fields only, no pointers, the padding
// written out.
#pragma once

#include <cstddef>
#include <cstdint>

#include "channel/package.h"
#include "platform/taker_tokens.h"

// The awaited mark's first byte while a reply is awaited (0 otherwise).
constexpr std::uint8_t kReplyAwaited = 1;

// The 272-byte block. The fields keep their classic names and offsets, which
// classic programs rely on; this release gives two of them a use, reached
// only through the accessors below:
//   reserved   the reply number: the server counts the replies it stores
//              (the empty package included), written under the lock
//              together with the package; sessions that wait for a reply
//              sleep on it until it changes. Which reply is whose is told by
//              the session object's tags, never by a number. 0 is never a
//              reply number.
//   unused     the awaited mark, written only under the lock. A session
//              that posts through the exchange mode marks the reply it
//              awaits, and a later poster that finds that reply stored but
//              not yet fetched waits a bounded time for the fetch before it
//              overwrites the block. Peers that leave these bytes alone (the
//              classic posts) are not held up, and their posts make a marked
//              reply lost as before.
//                unused[0]  kReplyAwaited while a reply is awaited, 0 otherwise
//                unused[1]  low byte of the awaited post's tag
//                unused[2]  next byte of that tag
// The 32-bit word at offset 4 (`shutdownFlag` and the mark) changes when the
// mark is cleared; posters held up sleep on it (the mark word).
struct ChannelBlock {
  std::uint32_t reserved;
  std::uint8_t shutdownFlag;
  std::uint8_t unused[3];
  std::uint16_t package[kPackageCapacity];

  // The reply number, read and written whole.
  volatile std::uint32_t* ReplyNumberWord() { return &reserved; }
  const volatile std::uint32_t* ReplyNumberWord() const { return &reserved; }
  std::uint32_t ReplyNumber() const { return *ReplyNumberWord(); }
  void SetReplyNumber(std::uint32_t number) { *ReplyNumberWord() = number; }

  // The word at offset 4, for a sleep until the mark is cleared.
  volatile std::uint32_t* MarkWord() {
    return reinterpret_cast<volatile std::uint32_t*>(reinterpret_cast<unsigned char*>(this) + 4);
  }
  const volatile std::uint32_t* MarkWord() const {
    return reinterpret_cast<const volatile std::uint32_t*>(
        reinterpret_cast<const unsigned char*>(this) + 4);
  }

  // The awaited mark: whether it is set, and whether it names `bits` (the
  // low 16 bits of a tag, MarkBitsOf).
  std::uint8_t MarkState() const { return *static_cast<const volatile std::uint8_t*>(unused); }
  bool MarkNames(std::uint16_t bits) const {
    const volatile std::uint8_t* mark = unused;
    return mark[0] == kReplyAwaited && mark[1] == (bits & 0xFFu) && mark[2] == (bits >> 8);
  }
  // The tag's bytes before the state byte, which a reader looks at first.
  void WriteMark(std::uint8_t state, std::uint16_t bits) {
    volatile std::uint8_t* mark = unused;
    mark[1] = static_cast<std::uint8_t>(bits & 0xFFu);
    mark[2] = static_cast<std::uint8_t>(bits >> 8);
    mark[0] = state;
  }
  void ClearMark() { WriteMark(0, 0); }
};

static_assert(sizeof(ChannelBlock) == 272, "the block is 272 bytes");
static_assert(offsetof(ChannelBlock, reserved) == 0, "reserved at 0");
static_assert(offsetof(ChannelBlock, shutdownFlag) == 4, "shutdownFlag at 4");
static_assert(offsetof(ChannelBlock, unused) == 5, "the mark at 5");
static_assert(offsetof(ChannelBlock, package) == 8, "package at 8");
static_assert(alignof(ChannelBlock) == 4, "no padding differs between builds");

// The number after reply number `number`: never 0.
std::uint32_t NextReplyNumber(std::uint32_t number);

// The session object: this release's own mapping, which classic programs
// never open, named by the letter after the semaphores. Both ends hold a
// taker token on it while started.
constexpr char kSessionLetter = 'F';  // after 'A' and ComConduit's four semaphores

// The tags of the exchange by identity, read and written only under the
// channel's lock, together with the block. They carry a request's identity
// to the server and back with the reply, so that a session takes a reply
// as its own only when the server says that it answers that session's post.
// The digest ties a tag to the request it was posted with, so that a
// classic post that replaced a tagged request in the block is never
// answered under the tag.
struct ExchangeTags {
  std::uint64_t requestTag;     // the tagged request in the block (0: untagged),
  std::uint64_t requestDigest;  // with the digest of its elements
  std::uint64_t servingTag;     // the request the server relays now (0: untagged)
  std::uint64_t replyTag;       // the request the stored reply answers (0: untagged)
};

// The whole session object, 4096 bytes.
struct SessionObject {
  ExchangeTags tags;  // at 0, under the lock
  std::uint8_t afterTags[32];
  // The turn hints (channel/turn_hints.h), 32-bit words read and written
  // without the lock: the answer's due moment (written by the server alone)
  // and the earliest waiting session's claim to the next turn.
  std::uint32_t answerDue;     // at 64
  std::uint32_t earliestTurn;  // at 68
  std::uint8_t afterHints[184];
  // The server's state record (its fields: channel/server_state.cpp),
  // written by the server alone, read without the lock.
  std::uint8_t stateRecord[768];  // at 256
  // The platform's records of takers (platform/taker_tokens.h); nothing
  // outside platform/ reads them.
  std::uint8_t takerArea[platform::kTakerAreaSize];  // at 1024
};

constexpr std::uint32_t kSessionObjectSize = sizeof(SessionObject);
static_assert(offsetof(SessionObject, tags) == 0, "the tags at 0");
static_assert(sizeof(ExchangeTags) == 32, "four tags");
static_assert(offsetof(SessionObject, answerDue) == 64, "the due moment at 64");
static_assert(offsetof(SessionObject, earliestTurn) == 68, "the turn claim at 68");
static_assert(offsetof(SessionObject, stateRecord) == 256, "the state record at 256");
static_assert(offsetof(SessionObject, takerArea) == platform::kTakerAreaOffset,
              "the takers where the platform keeps them");
static_assert(kSessionObjectSize == platform::kTakerObjectSize, "the object the platform sizes");
