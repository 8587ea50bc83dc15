// The server's recovery of counts that ended clients took: the lock of a
// holder that ended, and the ready signal of a poster that ended before it
// posted. Who ended is the platform's word (taker tokens), and every
// give-back is one atomic step with the look that saw the taker ended, so a
// live or stopped taker, or one that takes the count just after the look,
// keeps it.
#include "channel/conduit.h"

using platform::ObjectResult;
using platform::TakerState;

bool Conduit::ReviveLock() {
  if (!ownsObjects || !semaphores[0]) return false;
  std::uint32_t take = 0;
  if (platform::LookAtTaker(semaphores[0], &take) != TakerState::Ended) return false;
  if (platform::GiveBackForEndedTaker(semaphores[0], take) != ObjectResult::Ok) return false;
  ++lockRevivals;
  return true;
}

ReadyLook Conduit::LookAtReadySignal() {
  const int slot = ServerReadyEvent + 2;
  if (slot >= semaphoreCount || !semaphores[slot]) return ReadyLook::Unknown;
  switch (platform::LookAtTaker(semaphores[slot], &readyTake)) {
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

bool Conduit::GiveBackReadySignal() {
  const int slot = ServerReadyEvent + 2;
  if (!ownsObjects || slot >= semaphoreCount || !semaphores[slot]) return false;
  return platform::GiveBackForEndedTaker(semaphores[slot], readyTake) == ObjectResult::Ok;
}

int Conduit::TakeLockRevivals() {
  const int revivals = lockRevivals;
  lockRevivals = 0;
  return revivals;
}
