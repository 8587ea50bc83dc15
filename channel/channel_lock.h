// The lock rules: every access to the block and to the session object's
// tags is made holding the lock (semaphore slot 0). A client end waits
// kClientLockWaitMs at most (or what was set); the server end waits without
// a limit, in slices, giving back between them a lock whose holder ended.
#pragma once

#include <cstdint>

#include "platform/object_handle.h"

// How long a client end waits for the lock. No live holder keeps it longer
// than one copy of at most 132 elements, so a wait that runs out means the
// holder died or is stopped; the operation then fails instead of hanging
// its caller (a MATLAB call cannot be interrupted). The server end waits
// without a limit.
constexpr std::uint32_t kClientLockWaitMs = 2000;

class ChannelLock {
 public:
  ChannelLock() = default;
  ChannelLock(const ChannelLock&) = delete;
  ChannelLock& operator=(const ChannelLock&) = delete;

  // The lock semaphore of a started channel, and which end it is.
  void Attach(platform::ObjectHandle lock, bool serverEnd) {
    lock_ = lock;
    serverEnd_ = serverEnd;
  }
  void Detach() { Attach(nullptr, false); }

  bool Take();
  bool GiveBack();
  // How long a client end waits (kClientLockWaitMs unless set): the
  // exchange mode gives it what is left of its slice.
  void SetClientWaitMs(std::uint32_t ms) { clientWaitMs_ = ms; }

  // The server end's give-back of a lock whose holder ended, by the
  // kernel's word (a taker token), in one atomic step with the look that saw
  // it: true when given back (and counted).
  bool ReviveIfEnded();
  // A give-back made elsewhere (a server's start), counted with these.
  void CountRevival() { ++revivals_; }
  // How many were given back since the last call.
  int TakeRevivals();

 private:
  platform::ObjectHandle lock_ = nullptr;
  bool serverEnd_ = false;
  std::uint32_t clientWaitMs_ = kClientLockWaitMs;
  int revivals_ = 0;
};
