// The channel object's life and signals: the object names, the server's and
// a client's start (with the server's claim and the session object), the
// start state a server brings the objects to, the events and the shutdown
// flag. The lock's rules are channel_lock.cpp.
#include "channel/conduit.h"

#include <cstring>

#include "channel/object_places.h"
#include "channel/server_look.h"
#include "platform/claims.h"
#include "platform/named_semaphores.h"
#include "platform/object_handle.h"
#include "platform/object_names.h"
#include "platform/shared_memory.h"
#include "platform/taker_tokens.h"

using platform::ObjectHandle;
using platform::ObjectPlace;
using platform::ObjectResult;

static_assert(sizeof(places::Names) == sizeof(char[12][platform::kPlacedNameSize]),
              "a conduit holds every name of its place");

Conduit::~Conduit() { Conduit::Shutdown(); }

// Both starts refuse a started object and a table that would need more
// than ten semaphores.
bool Conduit::BeginStart() {
  if (view) return false;
  const int events = GetEventCount();
  if (events < 0 || EventSlot(events) > kMaxSemaphores) return false;
  semaphoreCount = EventSlot(events);
  return true;
}

const char* Conduit::NameOf(char letter) const { return names[letter - kMappingLetter]; }

bool Conduit::UsePlace(const ChannelKey& key, ObjectPlace where) {
  places::Names named;
  if (!places::NamesIn(key, where, &named)) return false;
  std::memcpy(names, &named, sizeof(names));
  place = where;
  return true;
}

namespace {

void CopyName(const char* name, char (&to)[platform::kPlacedNameSize]) {
  std::size_t at = 0;
  for (; name[at] != '\0' && at + 1 < sizeof(to); ++at) to[at] = name[at];
  to[at] = '\0';
}

}  // namespace

// Every failure of a start closes what it opened, and a server's takes
// out what it made: a start that fails leaves nothing behind.
bool Conduit::FailStart(StartFailure failure, ObjectResult result, const char* name) {
  if (result == ObjectResult::NoSpace) failure = StartFailure::NoSpace;
  if (result == ObjectResult::NotOurs) failure = StartFailure::NotOurs;
  startFailure = failure;
  if (name) CopyName(name, failedName);
  if (claim) RetireNames();
  Shutdown();
  return false;
}

bool Conduit::StartServer(const ChannelKey& key) {
  startFailure = StartFailure::None;
  failedName[0] = '\0';
  if (!BeginStart()) return false;

  // A server of any release that holds the channel in another place is
  // another server: sessions would find the one or the other.
  const ObjectPlace own = places::ServerPlace();
  ObjectPlace running = own;
  const bool named = UsePlace(key, own);
  if (!named || (FindServer(key, &running) && running != own)) {
    semaphoreCount = 0;
    startFailure = named ? StartFailure::AnotherServer : StartFailure::Other;
    return false;
  }
  char letter = kMappingLetter;
  const char* name = NameOf(letter);
  // The claim comes before anything is touched: a live server's objects,
  // block and signals stay exactly as they are.
  const ObjectResult claimed = platform::ClaimObject(name, claim.Receive());
  if (claimed != ObjectResult::Ok) {
    claim.Forget();
    semaphoreCount = 0;
    startFailure = claimed == ObjectResult::Busy      ? StartFailure::AnotherServer
                   : claimed == ObjectResult::NotOurs ? StartFailure::NotOurs
                   : claimed == ObjectResult::NoSpace ? StartFailure::NoSpace
                                                      : StartFailure::Other;
    CopyName(name, failedName);
    return false;
  }
  ownsObjects = true;
  const auto size = static_cast<std::uint32_t>(GetSharedSize());
  ObjectResult made = platform::CreateSharedMemory(name, size, mapping.Receive());
  if (made != ObjectResult::Ok) {
    mapping.Forget();
    return FailStart(StartFailure::Other, made, name);
  }
  if (platform::MapSharedMemory(mapping.get(), size, &view) != ObjectResult::Ok) {
    view = nullptr;
    return FailStart(StartFailure::Other, ObjectResult::Failed, name);
  }

  // The lock starts free, every other semaphore empty. A creation that
  // finds an existing object gets a handle to it; its state is fixed below.
  for (int slot = 0; slot < semaphoreCount; ++slot) {
    name = NameOf(++letter);
    const std::int32_t initial = (slot == kLockSlot) ? 1 : 0;
    made = platform::CreateNamedSemaphore(name, initial, 1, semaphores[slot].Receive());
    if (made != ObjectResult::Ok) {
      semaphores[slot].Forget();
      return FailStart(StartFailure::Other, made, name);
    }
  }
  if (!OpenSession(true)) return false;
  if (!BringToStartState()) return FailStart(StartFailure::Other, ObjectResult::Failed, nullptr);
  AttachParts();
  return true;
}

void Conduit::AttachParts() {
  lock_.Attach(semaphores[kLockSlot].get(), ownsObjects);
  recovery_.Attach(semaphores[EventSlot(ServerReadyEvent)].get(), ownsObjects);
}

// A lock that an ended process left taken becomes free; one that a live or
// stopped process holds stays its own (the server's lock wait then waits
// for it). Stale request signals are dropped. The ready signal is the
// server's to give (see GiveReadySignalAtStart in the server).
bool Conduit::BringToStartState() {
  std::uint32_t take = 0;
  ObjectHandle lock = semaphores[kLockSlot].get();
  switch (platform::LookAtTaker(lock, &take)) {
    case platform::TakerState::Free:
    case platform::TakerState::Live:
      break;
    case platform::TakerState::Ended:
      if (platform::GiveBackForEndedTaker(lock, take) == ObjectResult::Ok) lock_.CountRevival();
      break;
    case platform::TakerState::Unknown:
      // Who holds it cannot be told (a taker that records nothing): the
      // start state frees it.
      platform::ReleaseNamedSemaphore(lock);
      break;
  }
  for (int slot = kSpareSlot; slot < semaphoreCount; ++slot) {
    if (slot == EventSlot(ServerReadyEvent)) continue;
    platform::WaitNamedSemaphore(semaphores[slot].get(), 0);
  }
  return true;
}

// The session object. A server creates it (or takes over the one a
// server that died left); a client without one talks to a server of an
// earlier release, which only the exchange mode needs to know. Either end
// then holds a taker token on it for as long as it is started.
bool Conduit::OpenSession(bool create) {
  const char* name = NameOf(SessionLetter());
  if (create) {
    const ObjectResult made = session_.Create(name);
    return made == ObjectResult::Ok || FailStart(StartFailure::Other, made, name);
  }
  const ObjectResult opened = session_.Open(name);
  return opened == ObjectResult::Ok || opened == ObjectResult::NotFound;
}

void Conduit::CloseSession() { session_.Close(NameOf(SessionLetter()), ownsObjects); }

// Where this process found the channel last, and only when no channel is
// there, in the other places a server of this release may hold it.
bool Conduit::StartClient(const ChannelKey& key) {
  if (!BeginStart()) return false;
  const ObjectPlace first = places::LastFound(key);
  if (OpenClientIn(key, first)) {
    AttachParts();
    return true;
  }
  ObjectPlace order[places::kMostPlaces];
  int count = 0;
  places::SessionPlaces(order, &count);
  for (int at = 0; at < count; ++at) {
    if (order[at] == first) continue;
    Shutdown();
    if (!BeginStart()) return false;
    if (OpenClientIn(key, order[at])) {
      AttachParts();
      return true;
    }
  }
  return false;
}

bool Conduit::OpenClientIn(const ChannelKey& key, ObjectPlace where) {
  if (!UsePlace(key, where)) return false;
  char letter = kMappingLetter;
  if (platform::OpenSharedMemory(NameOf(letter), mapping.Receive()) != ObjectResult::Ok) {
    mapping.Forget();
    return false;
  }
  // Names a server left when it died are no channel.
  if (platform::LookForClaimOn(mapping.get()) != ObjectResult::Ok) return false;  // partly open
  const auto size = static_cast<std::uint32_t>(GetSharedSize());
  if (platform::MapSharedMemory(mapping.get(), size, &view) != ObjectResult::Ok) {
    view = nullptr;
    return false;  // partly open: Shutdown closes the mapping
  }
  for (int slot = 0; slot < semaphoreCount; ++slot) {
    if (platform::OpenNamedSemaphore(NameOf(++letter), semaphores[slot].Receive()) !=
        ObjectResult::Ok) {
      semaphores[slot].Forget();
      return false;  // partly open
    }
  }
  ownsObjects = false;
  if (!OpenSession(false)) return false;
  places::NoteFound(key, where);
  return true;
}

// The block's name goes last, and the claim after it: a server starting
// meanwhile either finds the claim held or makes every object anew, and
// never takes over a name about to go.
void Conduit::RetireNames() {
  platform::RetireObjectName(NameOf(SessionLetter()));
  for (int slot = semaphoreCount - 1; slot >= 0; --slot) {
    platform::RetireObjectName(NameOf(static_cast<char>(kMappingLetter + 1 + slot)));
  }
  platform::RetireObjectName(NameOf(kMappingLetter));
}

bool Conduit::Shutdown() {
  bool result = true;
  lock_.Detach();
  recovery_.Detach();
  CloseSession();
  if (mapping) {
    if (ownsObjects) RetireNames();
    if (view && platform::UnmapSharedMemory(view, static_cast<std::uint32_t>(GetSharedSize())) !=
                    ObjectResult::Ok) {
      result = false;
    }
    // Both ends close their handles, so objects never outlive the server
    // just because a client process (a MATLAB session) keeps running.
    if (!mapping.Close()) result = false;
    for (int slot = 0; slot < semaphoreCount; ++slot) {
      if (!semaphores[slot].Close()) result = false;
    }
    semaphoreCount = 0;
  }
  if (!claim.Close()) result = false;
  view = nullptr;
  ownsObjects = false;
  return result;
}

// A semaphore that already holds its one signal counts as signalled.
bool Conduit::Signal(ObjectHandle semaphore) {
  const ObjectResult released = platform::ReleaseNamedSemaphore(semaphore);
  return released == ObjectResult::Ok || released == ObjectResult::AtMaximum;
}

bool Conduit::CauseEvent(int index) {
  if (!GetBlock()) return false;
  if (index < 0 || index >= GetEventCount()) return false;
  ObjectHandle semaphore = semaphores[EventSlot(index)].get();
  if (!semaphore) return false;
  return Signal(semaphore);
}

// A client's own give-back of a ready signal it took for a post it could
// not make.
bool Conduit::ReturnReadySignal() {
  const int slot = EventSlot(ServerReadyEvent);
  if (slot >= semaphoreCount || !semaphores[slot]) return false;
  return Signal(semaphores[slot].get());
}

ObjectHandle Conduit::EventSemaphore(int index) const {
  if (index < 0 || EventSlot(index) >= semaphoreCount) return nullptr;
  return semaphores[EventSlot(index)].get();
}

int Conduit::WaitEvent(int index, std::uint32_t timeLimitMs) {
  if (!GetBlock()) return WaitFailed;
  if (index < 0 || index >= GetEventCount()) return WaitFailed;
  ObjectHandle semaphore = semaphores[EventSlot(index)].get();
  if (!semaphore) return WaitFailed;
  if (platform::WaitNamedSemaphore(semaphore, timeLimitMs) != ObjectResult::Ok) return WaitFailed;
  std::uint8_t flag = 0;
  if (!GetShutdownFlag(&flag)) {
    // A client that took the ready signal and cannot go on gives it back;
    // any other signal stays consumed.
    if (!ownsObjects && index == ServerReadyEvent) Signal(semaphore);
    return WaitFailed;
  }
  return flag ? WaitShutdown : WaitTaken;
}

int Conduit::WaitEventSlice(int index, std::uint32_t sliceMs, std::uint32_t spinUs,
                            std::uint32_t wakefulUs) {
  if (!GetBlock()) return WaitFailed;
  if (index < 0 || index >= GetEventCount()) return WaitFailed;
  ObjectHandle semaphore = semaphores[EventSlot(index)].get();
  if (!semaphore) return WaitFailed;
  const ObjectResult taken = platform::WaitNamedSemaphoreSpinning(semaphore, sliceMs, spinUs,
                                                                    wakefulUs);
  if (taken == ObjectResult::TimedOut) return WaitSliceOver;
  if (taken != ObjectResult::Ok) return WaitFailed;
  std::uint8_t flag = 0;
  if (!GetShutdownFlag(&flag)) return WaitFailed;  // the signal stays consumed
  return flag ? WaitShutdown : WaitTaken;
}

bool Conduit::GetShutdownFlag(std::uint8_t* flag) {
  if (!GetBlock()) return false;
  if (!lock_.Take()) return false;
  ChannelBlock* shared = GetBlock();
  *flag = *static_cast<volatile std::uint8_t*>(&shared->shutdownFlag);
  return lock_.GiveBack();
}

bool Conduit::CauseShutdown() {
  if (!GetBlock()) return false;
  if (!lock_.Take()) return false;
  GetBlock()->shutdownFlag = 1;
  if (!lock_.GiveBack()) return false;
  // The lock is given back before any event is signalled.
  for (int slot = kSpareSlot; slot < semaphoreCount; ++slot) {
    if (!semaphores[slot] || !Signal(semaphores[slot].get())) return false;
  }
  return true;
}

