// The lock's take and give-back, and the revival of a lock whose holder
// ended.
#include "channel/channel_lock.h"

#include "platform/named_semaphores.h"
#include "platform/object_handle.h"
#include "platform/taker_tokens.h"

using platform::ObjectResult;

// The server end waits without a limit, in slices: a holder that ended
// cannot give the lock back, so between slices the lock of an ended holder
// is given back here and taken.
constexpr std::uint32_t kServerLockSliceMs = 500;

bool ChannelLock::Take() {
  if (!lock_) return false;
  if (!serverEnd_) {
    return platform::WaitNamedSemaphore(lock_, clientWaitMs_) == ObjectResult::Ok;
  }
  for (;;) {
    const ObjectResult taken = platform::WaitNamedSemaphore(lock_, kServerLockSliceMs);
    if (taken == ObjectResult::Ok) return true;
    if (taken != ObjectResult::TimedOut) return false;
    ReviveIfEnded();
  }
}

// A lock that already holds its one count counts as given back.
bool ChannelLock::GiveBack() {
  const ObjectResult released = platform::ReleaseNamedSemaphore(lock_);
  return released == ObjectResult::Ok || released == ObjectResult::AtMaximum;
}

bool ChannelLock::ReviveIfEnded() {
  if (!serverEnd_ || !lock_) return false;
  std::uint32_t take = 0;
  if (platform::LookAtTaker(lock_, &take) != platform::TakerState::Ended) return false;
  if (platform::GiveBackForEndedTaker(lock_, take) != ObjectResult::Ok) return false;
  ++revivals_;
  return true;
}

int ChannelLock::TakeRevivals() {
  const int revivals = revivals_;
  revivals_ = 0;
  return revivals;
}
