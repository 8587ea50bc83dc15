// The exchange by identity: a session's tagged post, the server's take of a
// request with its tag, the reply stored under that tag, and the session's
// fetch of the reply that carries its own tag. Reply numbers only wake the
// sessions that wait; the awaited mark only holds off the next poster.
#include "channel/conduit.h"
#include "platform/word_wait.h"

bool ComConduit::StartReplyCount(std::uint32_t first) {
  if (!block) return false;
  if (!TakeLock()) return false;
  block->SetReplyNumber(first ? first : 1u);
  block->ClearMark();
  return GiveBackLock();
}

// The tag goes with the request only while the block still holds the very
// request it was posted with.
bool ComConduit::TakeRequest(DataPackage& request, std::uint64_t* tag) {
  if (tag) *tag = kNoTag;
  if (!block) return false;
  if (!TakeLock()) return false;
  if (!CopyOut(request)) {
    GiveBackLock();
    return false;
  }
  if (session) {
    const bool tagged = session->tags.requestTag != kNoTag &&
                        RequestDigest(request.element) == session->tags.requestDigest;
    session->tags.servingTag = tagged ? session->tags.requestTag : kNoTag;
    session->tags.requestTag = kNoTag;
    if (tag) *tag = session->tags.servingTag;
  }
  return GiveBackLock();
}

bool ComConduit::StoreReply(const DataPackage& reply) {
  if (!block) return false;
  if (reply.element[1] > kMaxPackageLength) return false;
  if (!TakeLock()) return false;
  CopyIn(reply);
  if (session) {
    session->tags.replyTag = session->tags.servingTag;
    session->tags.servingTag = kNoTag;
  }
  block->SetReplyNumber(NextReplyNumber(block->ReplyNumber()));
  const bool released = GiveBackLock();
  platform::WakeWordWaiters(block->ReplyNumberWord());
  return released;
}

PostState ComConduit::PostTagged(const DataPackage& request, std::uint64_t tag, bool overwrite,
                                 std::uint32_t* markWord) {
  if (!block || !session || tag == kNoTag) return PostState::Failed;
  if (request.element[1] > kMaxPackageLength) return PostState::Failed;
  if (!TakeLock()) return PostState::Busy;
  *markWord = *block->MarkWord();
  // A package of command 0 is what the server stored; anything else is a
  // request that replaced it, and then no reply waits here.
  const std::uint64_t replyTag = session->tags.replyTag;
  if (!overwrite && block->package[0] == 0 && replyTag != kNoTag &&
      block->MarkNames(MarkBitsOf(replyTag))) {
    GiveBackLock();
    return PostState::Held;
  }
  CopyIn(request);
  session->tags.requestTag = tag;
  session->tags.requestDigest = RequestDigest(request.element);
  block->WriteMark(kReplyAwaited, MarkBitsOf(tag));
  return GiveBackLock() ? PostState::Posted : PostState::Failed;
}

ReplyState ComConduit::FetchTagged(std::uint64_t tag, DataPackage& buffer, std::uint32_t* seen) {
  if (!block || !session || tag == kNoTag) return ReplyState::Failed;
  if (!TakeLock()) return ReplyState::Busy;
  *seen = block->ReplyNumber();
  ReplyState state = ReplyState::Lost;
  bool cleared = false;
  if (block->package[0] == 0 && session->tags.replyTag == tag) {
    if (CopyOut(buffer)) state = ReplyState::Mine;
    if (block->MarkNames(MarkBitsOf(tag))) {
      block->ClearMark();
      cleared = true;
    }
  } else if (session->tags.servingTag == tag) {
    state = ReplyState::Pending;
  } else if (session->tags.requestTag == tag && block->package[0] != 0 &&
             RequestDigest(block->package) == session->tags.requestDigest) {
    state = ReplyState::Pending;
  }
  if (!GiveBackLock()) return ReplyState::Failed;
  if (cleared) platform::WakeWordWaiters(block->MarkWord());
  return state;
}

bool ComConduit::GiveUpTagged(std::uint64_t tag) {
  if (!block || !session || tag == kNoTag) return false;
  if (!TakeLock()) return false;
  const bool cleared = block->MarkNames(MarkBitsOf(tag));
  if (cleared) block->ClearMark();
  if (!GiveBackLock()) return false;
  if (cleared) platform::WakeWordWaiters(block->MarkWord());
  return true;
}

const volatile std::uint32_t* ComConduit::ReplyNumberWord() const {
  return block ? block->ReplyNumberWord() : nullptr;
}

const volatile std::uint32_t* ComConduit::MarkWord() const {
  return block ? block->MarkWord() : nullptr;
}
