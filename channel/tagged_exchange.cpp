// The exchange by identity, under the lock: the tags move with the package.
#include "channel/tagged_exchange.h"

#include "channel/package_copies.h"
#include "platform/word_wait.h"

bool TaggedExchange::StartReplyCount(std::uint32_t first) {
  if (!block_) return false;
  if (!lock_.Take()) return false;
  block_->SetReplyNumber(first ? first : 1u);
  block_->ClearMark();
  return lock_.GiveBack();
}

// The tag goes with the request only while the block still holds the very
// request it was posted with.
bool TaggedExchange::TakeRequest(DataPackage& request, std::uint64_t* tag) {
  if (tag) *tag = kNoTag;
  if (!block_) return false;
  if (!lock_.Take()) return false;
  if (!CopyPackageOut(*block_, request)) {
    lock_.GiveBack();
    return false;
  }
  if (session_) {
    const bool tagged = session_->tags.requestTag != kNoTag &&
                        RequestDigest(request.element) == session_->tags.requestDigest;
    session_->tags.servingTag = tagged ? session_->tags.requestTag : kNoTag;
    session_->tags.requestTag = kNoTag;
    if (tag) *tag = session_->tags.servingTag;
  }
  return lock_.GiveBack();
}

bool TaggedExchange::StoreReply(const DataPackage& reply) {
  if (!block_) return false;
  if (reply.element[1] > kMaxPackageLength) return false;
  if (!lock_.Take()) return false;
  CopyPackageIn(*block_, reply);
  if (session_) {
    session_->tags.replyTag = session_->tags.servingTag;
    session_->tags.servingTag = kNoTag;
  }
  block_->SetReplyNumber(NextReplyNumber(block_->ReplyNumber()));
  const bool released = lock_.GiveBack();
  platform::WakeWordWaiters(block_->ReplyNumberWord());
  return released;
}

PostState TaggedExchange::PostTagged(const DataPackage& request, std::uint64_t tag, bool overwrite,
                                     std::uint32_t* markWord) {
  if (!block_ || !session_ || tag == kNoTag) return PostState::Failed;
  if (request.element[1] > kMaxPackageLength) return PostState::Failed;
  if (!lock_.Take()) return PostState::Busy;
  *markWord = *block_->MarkWord();
  // A package of command 0 is what the server stored; anything else is a
  // request that replaced it, and then no reply waits here.
  const std::uint64_t replyTag = session_->tags.replyTag;
  if (!overwrite && block_->package[0] == 0 && replyTag != kNoTag &&
      block_->MarkNames(MarkBitsOf(replyTag))) {
    lock_.GiveBack();
    return PostState::Held;
  }
  CopyPackageIn(*block_, request);
  session_->tags.requestTag = tag;
  session_->tags.requestDigest = RequestDigest(request.element);
  block_->WriteMark(kReplyAwaited, MarkBitsOf(tag));
  return lock_.GiveBack() ? PostState::Posted : PostState::Failed;
}

ReplyState TaggedExchange::FetchTagged(std::uint64_t tag, DataPackage& buffer,
                                       std::uint32_t* seen) {
  if (!block_ || !session_ || tag == kNoTag) return ReplyState::Failed;
  if (!lock_.Take()) return ReplyState::Busy;
  *seen = block_->ReplyNumber();
  ReplyState state = ReplyState::Lost;
  bool cleared = false;
  if (block_->package[0] == 0 && session_->tags.replyTag == tag) {
    if (CopyPackageOut(*block_, buffer)) state = ReplyState::Mine;
    if (block_->MarkNames(MarkBitsOf(tag))) {
      block_->ClearMark();
      cleared = true;
    }
  } else if (session_->tags.servingTag == tag) {
    state = ReplyState::Pending;
  } else if (session_->tags.requestTag == tag && block_->package[0] != 0 &&
             RequestDigest(block_->package) == session_->tags.requestDigest) {
    state = ReplyState::Pending;
  }
  if (!lock_.GiveBack()) return ReplyState::Failed;
  if (cleared) platform::WakeWordWaiters(block_->MarkWord());
  return state;
}

bool TaggedExchange::GiveUpTagged(std::uint64_t tag) {
  if (!block_ || !session_ || tag == kNoTag) return false;
  if (!lock_.Take()) return false;
  const bool cleared = block_->MarkNames(MarkBitsOf(tag));
  if (cleared) block_->ClearMark();
  if (!lock_.GiveBack()) return false;
  if (cleared) platform::WakeWordWaiters(block_->MarkWord());
  return true;
}

const volatile std::uint32_t* TaggedExchange::ReplyNumberWord() const {
  return block_ ? block_->ReplyNumberWord() : nullptr;
}

const volatile std::uint32_t* TaggedExchange::MarkWord() const {
  return block_ ? block_->MarkWord() : nullptr;
}
