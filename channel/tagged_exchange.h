// The exchange by identity: a session's tagged post, the server's take of a
// request with its tag, the reply stored under that tag, and the session's
// fetch of the reply that carries its own tag. Reply numbers only wake the
// sessions that wait; the awaited mark only holds off the next poster. The
// tags lie in the session object (channel/shared_layout.h).
#pragma once

#include <cstdint>

#include "channel/channel_lock.h"
#include "channel/package.h"
#include "channel/post_tags.h"
#include "channel/shared_layout.h"

// What FetchTagged found for a post's tag.
enum class ReplyState {
  Mine,     // the block holds the reply to that post: copied
  Pending,  // the post waits in the block, or the server relays it now
  Lost,     // the reply was replaced, or the post never reached the server
  Busy,     // the lock could not be taken in the time given: look again
  Failed,   // no block or no session object
};

// What PostTagged did.
enum class PostState {
  Posted,  // the request, its tag and the mark are in the block
  Held,    // another session's awaited reply is not fetched yet: nothing written
  Busy,    // the lock could not be taken in the time given: nothing written
  Failed,  // no block or no session object: nothing written
};

class TaggedExchange {
 public:
  explicit TaggedExchange(ChannelLock& lock) : lock_(lock) {}
  TaggedExchange(const TaggedExchange&) = delete;
  TaggedExchange& operator=(const TaggedExchange&) = delete;

  // The block and the session object of a started channel (the latter
  // nullptr where a client found none).
  void Attach(ChannelBlock* block, SessionObject* session) {
    block_ = block;
    session_ = session;
  }
  void Detach() { Attach(nullptr, nullptr); }

  // The server's side. StartReplyCount sets the reply count (0 is taken as
  // 1) and clears the mark, before the first ready signal. TakeRequest
  // copies the request as GetData does and takes its tag over for the reply
  // (none for a classic post, or for a request that is not the one the tag
  // was posted with). StoreReply stores the reply as SetData does, with the
  // tag taken and the next number, and then wakes the sessions that wait
  // for a reply.
  bool StartReplyCount(std::uint32_t first);
  // `tag` (when given) gets the tag taken, kNoTag for none.
  bool TakeRequest(DataPackage& request, std::uint64_t* tag = nullptr);
  bool StoreReply(const DataPackage& reply);

  // A session's tagged post: stores the request (length at most 128, as
  // SetData), its tag and the awaited mark, unless the block holds another
  // session's awaited reply that is not fetched yet and `overwrite` is
  // false. *markWord is the word at offset 4 as it was, for a wait while Held.
  PostState PostTagged(const DataPackage& request, std::uint64_t tag, bool overwrite,
                       std::uint32_t* markWord);
  // Copies the reply to the post of `tag` into `buffer` when the block
  // holds it, and clears the mark it carries. *seen is the reply count as
  // found, for a wait on ReplyNumberWord() while Pending.
  ReplyState FetchTagged(std::uint64_t tag, DataPackage& buffer, std::uint32_t* seen);
  // A session's post of `tag` given up (its time-out ran out): the mark it
  // set is cleared, so that its reply, stored now or later, holds off no
  // poster; the reply itself stays under its tag, which no one else fetches.
  bool GiveUpTagged(std::uint64_t tag);

  // Words to wait on (nullptr when not started): the reply count, and the
  // word that holds the mark.
  const volatile std::uint32_t* ReplyNumberWord() const;
  const volatile std::uint32_t* MarkWord() const;

 private:
  ChannelLock& lock_;
  ChannelBlock* block_ = nullptr;
  SessionObject* session_ = nullptr;
};
