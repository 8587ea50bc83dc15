// The server's recovery from clients that ended holding a count: a count is
// given back only when its taker has ended, by the kernel's word (a taker
// token, platform/taker_tokens.h), never when a live or stopped process
// holds it, and in one atomic step with the look that saw it.
#pragma once

#include <cstdint>

#include "channel/channel_lock.h"
#include "platform/object_handle.h"

// What LookAtReadySignal saw.
enum class ReadyLook {
  Given,         // the signal is there to be taken
  TakenByLive,   // a live (or stopped) process took it
  TakenByEnded,  // a process that ended took it: see GiveBackReadySignal
  Unknown,       // taken, by whom cannot be told (a taker that records nothing)
};

class TakerRecovery {
 public:
  explicit TakerRecovery(ChannelLock& lock) : lock_(lock) {}
  TakerRecovery(const TakerRecovery&) = delete;
  TakerRecovery& operator=(const TakerRecovery&) = delete;

  // The ready signal's semaphore of a started channel, and which end it is.
  void Attach(platform::ObjectHandle readySignal, bool serverEnd) {
    ready_ = readySignal;
    serverEnd_ = serverEnd;
  }
  void Detach() { Attach(nullptr, false); }

  // True when it gave the lock back (counted for TakeLockRevivals).
  bool ReviveLock() { return lock_.ReviveIfEnded(); }
  // The ready signal's state, and the give-back of a signal that an ended
  // process took (true when given; the server decides when, by the block).
  ReadyLook LookAtReadySignal();
  bool GiveBackReadySignal();
  // How many times a lock whose holder had ended was given back (by
  // ReviveLock, or inside the server end's lock waits) since the last call.
  int TakeLockRevivals() { return lock_.TakeRevivals(); }

 private:
  ChannelLock& lock_;
  platform::ObjectHandle ready_ = nullptr;
  bool serverEnd_ = false;
  std::uint32_t readyTake_ = 0;  // the take LookAtReadySignal saw ended
};
