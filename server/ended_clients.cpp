// The server's look between requests for what an ended client held; it
// gives a count back only when the kernel says its taker has ended.
#include "server/ended_clients.h"

#include <cstdint>

#include "platform/sleep.h"

bool RequestWaiting(ComConduit& channel) {
  DataPackage stored;
  if (!channel.GetData(stored)) return true;
  return stored.element[0] != 0;
}

void ReportLockRevivals(ComConduit& channel, const Console& console) {
  for (int n = channel.Recovery().TakeLockRevivals(); n > 0; --n) {
    console.Out("\nA client ended holding the channel's lock: lock free again.\n");
  }
}

IdleFinding ReviveEndedClients(ComConduit& channel, const Console& console) {
  channel.Recovery().ReviveLock();
  ReportLockRevivals(channel, console);
  // The block is read only when there may be something to do: a stopped
  // lock holder would hold up the read.
  if (channel.Recovery().LookAtReadySignal() != ReadyLook::TakenByEnded)
    return IdleFinding::Nothing;
  if (!RequestWaiting(channel)) {
    if (channel.Recovery().GiveBackReadySignal()) {
      console.Out("\nA client ended before posting its request: ready again.\n");
    }
    return IdleFinding::Nothing;
  }
  switch (channel.WaitEventSlice(RequestEvent, 0)) {
    case WaitShutdown:
      return IdleFinding::Shutdown;
    case WaitSliceOver:
      console.Out("\nA client ended before signalling its request: relayed all the same.\n");
      return IdleFinding::Request;
    default:  // its signal came with the look
      return IdleFinding::Request;
  }
}

// Where clients only wait for the signal (Windows, which records a take
// just after it), a look may not tell a live taker from sessions that keep
// trying beside a count nobody on record holds: the looks a wait apart do,
// once each of them has begun a wait of its own since.
constexpr int kStartLooks = 4;
constexpr std::uint32_t kStartLookGapMs = 60;

bool GiveReadySignalAtStart(ComConduit& channel, const Console& console) {
  bool takenByLive = channel.Recovery().LookAtReadySignal() == ReadyLook::TakenByLive;
  for (int look = 1; takenByLive && look < kStartLooks; ++look) {
    platform::SleepMs(kStartLookGapMs);
    takenByLive = channel.Recovery().LookAtReadySignal() == ReadyLook::TakenByLive;
  }
  if (takenByLive) {
    console.Out("\nA client took the ready signal before this start: its request comes first.\n");
    return true;
  }
  return channel.CauseEvent(ServerReadyEvent);
}
