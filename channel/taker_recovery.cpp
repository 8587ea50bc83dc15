// The server's recovery of the ready signal of a poster that ended before
// it posted (the lock's: channel_lock.cpp). Who ended is the platform's word
// (taker tokens), and every give-back is one atomic step with the look that
// saw the taker ended, so a live or stopped taker, or one that takes the
// count just after the look, keeps it.
#include "channel/taker_recovery.h"

#include "platform/object_handle.h"
#include "platform/taker_tokens.h"

using platform::ObjectResult;
using platform::TakerState;

ReadyLook TakerRecovery::LookAtReadySignal() {
  if (!ready_) return ReadyLook::Unknown;
  switch (platform::LookAtTaker(ready_, &readyTake_)) {
    case TakerState::Free:
      return ReadyLook::Given;
    case TakerState::Live:
      return ReadyLook::TakenByLive;
    case TakerState::Ended:
      return ReadyLook::TakenByEnded;
    case TakerState::Unknown:
      break;
  }
  return ReadyLook::Unknown;
}

bool TakerRecovery::GiveBackReadySignal() {
  if (!serverEnd_ || !ready_) return false;
  return platform::GiveBackForEndedTaker(ready_, readyTake_) == ObjectResult::Ok;
}
