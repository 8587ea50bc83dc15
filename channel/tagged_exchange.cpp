// The exchange by identity: a session's tagged post, the server's take of a
// request with its tag, the reply stored under that tag, and the session's
// fetch of the reply that carries its own tag. Reply numbers only wake the
// sessions that wait; the awaited mark only holds off the next poster.
#include "channel/conduit.h"
#include "platform/word_wait.h"

std::uint32_t NextReplyNumber(std::uint32_t number) {
  const std::uint32_t next = number + 1u;
  return next == 0 ? 1u : next;
}

namespace {

volatile std::uint32_t* WordAt(ChannelBlock* block, std::size_t offset) {
  return reinterpret_cast<volatile std::uint32_t*>(reinterpret_cast<unsigned char*>(block) +
                                                   offset);
}

bool MarkNames(const ChannelBlock* block, std::uint16_t bits) {
  const volatile std::uint8_t* mark = block->unused;
  return mark[0] == kReplyAwaited && mark[1] == (bits & 0xFFu) && mark[2] == (bits >> 8);
}

void WriteMark(ChannelBlock* block, std::uint8_t state, std::uint16_t bits) {
  volatile std::uint8_t* mark = block->unused;
  mark[1] = static_cast<std::uint8_t>(bits & 0xFFu);
  mark[2] = static_cast<std::uint8_t>(bits >> 8);
  mark[0] = state;
}

}  // namespace

bool ComConduit::StartReplyCount(std::uint32_t first) {
  if (!block) return false;
  if (!TakeLock()) return false;
  *WordAt(block, offsetof(ChannelBlock, reserved)) = first ? first : 1u;
  WriteMark(block, 0, 0);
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
  if (record) {
    const bool tagged = record->requestTag != kNoTag &&
                        RequestDigest(request.element) == record->requestDigest;
    record->servingTag = tagged ? record->requestTag : kNoTag;
    record->requestTag = kNoTag;
    if (tag) *tag = record->servingTag;
  }
  return GiveBackLock();
}

bool ComConduit::StoreReply(const DataPackage& reply) {
  if (!block) return false;
  if (reply.element[1] > kMaxPackageLength) return false;
  if (!TakeLock()) return false;
  CopyIn(reply);
  if (record) {
    record->replyTag = record->servingTag;
    record->servingTag = kNoTag;
  }
  volatile std::uint32_t* number = WordAt(block, offsetof(ChannelBlock, reserved));
  *number = NextReplyNumber(*number);
  const bool released = GiveBackLock();
  platform::WakeWordWaiters(number);
  return released;
}

PostState ComConduit::PostTagged(const DataPackage& request, std::uint64_t tag, bool overwrite,
                                 std::uint32_t* markWord) {
  if (!block || !record || tag == kNoTag) return PostState::Failed;
  if (request.element[1] > kMaxPackageLength) return PostState::Failed;
  if (!TakeLock()) return PostState::Busy;
  *markWord = *WordAt(block, offsetof(ChannelBlock, shutdownFlag));
  // A package of command 0 is what the server stored; anything else is a
  // request that replaced it, and then no reply waits here.
  const std::uint64_t replyTag = record->replyTag;
  if (!overwrite && block->package[0] == 0 && replyTag != kNoTag &&
      MarkNames(block, MarkBitsOf(replyTag))) {
    GiveBackLock();
    return PostState::Held;
  }
  CopyIn(request);
  record->requestTag = tag;
  record->requestDigest = RequestDigest(request.element);
  WriteMark(block, kReplyAwaited, MarkBitsOf(tag));
  return GiveBackLock() ? PostState::Posted : PostState::Failed;
}

ReplyState ComConduit::FetchTagged(std::uint64_t tag, DataPackage& buffer, std::uint32_t* seen) {
  if (!block || !record || tag == kNoTag) return ReplyState::Failed;
  if (!TakeLock()) return ReplyState::Busy;
  *seen = *WordAt(block, offsetof(ChannelBlock, reserved));
  ReplyState state = ReplyState::Lost;
  bool cleared = false;
  if (block->package[0] == 0 && record->replyTag == tag) {
    if (CopyOut(buffer)) state = ReplyState::Mine;
    if (MarkNames(block, MarkBitsOf(tag))) {
      WriteMark(block, 0, 0);
      cleared = true;
    }
  } else if (record->servingTag == tag) {
    state = ReplyState::Pending;
  } else if (record->requestTag == tag && block->package[0] != 0 &&
             RequestDigest(block->package) == record->requestDigest) {
    state = ReplyState::Pending;
  }
  if (!GiveBackLock()) return ReplyState::Failed;
  if (cleared) platform::WakeWordWaiters(WordAt(block, offsetof(ChannelBlock, shutdownFlag)));
  return state;
}

bool ComConduit::GiveUpTagged(std::uint64_t tag) {
  if (!block || !record || tag == kNoTag) return false;
  if (!TakeLock()) return false;
  const bool cleared = MarkNames(block, MarkBitsOf(tag));
  if (cleared) WriteMark(block, 0, 0);
  if (!GiveBackLock()) return false;
  if (cleared) platform::WakeWordWaiters(WordAt(block, offsetof(ChannelBlock, shutdownFlag)));
  return true;
}

const volatile std::uint32_t* ComConduit::ReplyNumberWord() const {
  return block ? WordAt(block, offsetof(ChannelBlock, reserved)) : nullptr;
}

const volatile std::uint32_t* ComConduit::MarkWord() const {
  return block ? WordAt(block, offsetof(ChannelBlock, shutdownFlag)) : nullptr;
}
