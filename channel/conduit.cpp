// The channel object's life and signals: the object names, the server's and
// a client's start (with the server's claim and the session object), the
// start state a server brings the objects to, the lock, the events and the
// shutdown flag. The package copies are com_conduit.cpp, the exchange by
// identity tagged_exchange.cpp, the recovery of ended takers
// taker_recovery.cpp.
#include "channel/conduit.h"

#include <cstring>

#include "channel/object_places.h"
#include "platform/shared_memory.h"
#include "platform/taker_room.h"
#include "platform/word_wait.h"

using platform::ObjectHandle;
using platform::ObjectPlace;
using platform::ObjectResult;

static_assert(sizeof(places::Names) == sizeof(char[12][platform::kPlacedNameSize]),
              "a conduit holds every name of its place");

void FormObjectName(const ChannelKey& key, char letter, char (&name)[kObjectNameSize]) {
  name[0] = letter;
  for (int i = 0; i < 4; ++i) {
    name[1 + i] = static_cast<char>(static_cast<std::uint8_t>('0' + (key.value[i] & 0xFFu)));
  }
  name[5] = '\0';
}

Conduit::~Conduit() { Conduit::Shutdown(); }

// Both starts refuse a started object and a table that would need more
// than ten semaphores.
bool Conduit::BeginStart() {
  if (view) return false;
  const int events = GetEventCount();
  if (events < 0 || events + 2 > kMaxSemaphores) return false;
  semaphoreCount = events + 2;
  return true;
}

bool Conduit::ServerRunning(const ChannelKey& key) {
  ObjectPlace where = ObjectPlace::Shared;
  return FindServer(key, &where);
}

bool Conduit::FindServer(const ChannelKey& key, ObjectPlace* where) {
  ObjectPlace order[places::kMostPlaces];
  int count = 0;
  places::SessionPlaces(order, &count);
  places::Names named;
  for (int at = 0; at < count; ++at) {
    if (places::NamesIn(key, order[at], &named) &&
        platform::LookForClaim(named.of[0]) == ObjectResult::Ok) {
      *where = order[at];
      return true;
    }
  }
  // Where a server of 1.1.0 named its block.
  const ObjectPlace unmarked = ObjectPlace::SharedUnmarked;
  if (platform::PlaceUsable(unmarked) && places::NamesIn(key, unmarked, &named) &&
      platform::LookForClaim(named.of[0]) == ObjectResult::Ok) {
    *where = unmarked;
    return true;
  }
  return false;
}

const char* Conduit::NameOf(char letter) const { return names[letter - kMappingLetter]; }

bool Conduit::UsePlace(const ChannelKey& key, ObjectPlace where) {
  places::Names named;
  if (!places::NamesIn(key, where, &named)) return false;
  std::memcpy(names, &named, sizeof(names));
  place = where;
  return true;
}

bool Conduit::LetGoOfClaim() {
  if (!claim) return true;
  const bool released = platform::LetGoOfClaim(claim) == ObjectResult::Ok;
  claim = nullptr;
  return released;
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
  const ObjectResult claimed = platform::ClaimObject(name, &claim);
  if (claimed != ObjectResult::Ok) {
    claim = nullptr;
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
  ObjectResult made = platform::CreateSharedMemory(name, size, &mapping);
  if (made != ObjectResult::Ok) {
    mapping = nullptr;
    return FailStart(StartFailure::Other, made, name);
  }
  if (platform::MapSharedMemory(mapping, size, &view) != ObjectResult::Ok) {
    view = nullptr;
    return FailStart(StartFailure::Other, ObjectResult::Failed, name);
  }

  // The lock starts free, every other semaphore empty. A creation that
  // finds an existing object gets a handle to it; its state is fixed below.
  for (int slot = 0; slot < semaphoreCount; ++slot) {
    name = NameOf(++letter);
    const std::int32_t initial = (slot == 0) ? 1 : 0;
    made = platform::CreateNamedSemaphore(name, initial, 1, &semaphores[slot]);
    if (made != ObjectResult::Ok) {
      semaphores[slot] = nullptr;
      return FailStart(StartFailure::Other, made, name);
    }
  }
  if (!OpenSession(true)) return false;
  if (!BringToStartState()) return FailStart(StartFailure::Other, ObjectResult::Failed, nullptr);
  return true;
}

// A lock that an ended process left taken becomes free; one that a live or
// stopped process holds stays its own (the server's lock wait then waits
// for it). Stale request signals are dropped. The ready signal is the
// server's to give (see GiveReadySignalAtStart in the server).
bool Conduit::BringToStartState() {
  std::uint32_t take = 0;
  switch (platform::LookAtTaker(semaphores[0], &take)) {
    case platform::TakerState::Free:
    case platform::TakerState::Live:
      break;
    case platform::TakerState::Ended:
      if (platform::GiveBackForEndedTaker(semaphores[0], take) == ObjectResult::Ok) {
        ++lockRevivals;
      }
      break;
    case platform::TakerState::Unknown:
      // Who holds it cannot be told (a taker that records nothing): the
      // start state frees it.
      platform::ReleaseNamedSemaphore(semaphores[0]);
      break;
  }
  for (int slot = 1; slot < semaphoreCount; ++slot) {
    if (slot == ServerReadyEvent + 2) continue;
    platform::WaitNamedSemaphore(semaphores[slot], 0);
  }
  return true;
}

// The post record's object. A server creates it (or takes over the one a
// server that died left); a client without one talks to a server of an
// earlier release, which only the exchange mode needs to know. Either end
// then holds a taker token on it for as long as it is started.
bool Conduit::OpenSession(bool create) {
  const char* name = NameOf(SessionLetter());
  const ObjectResult opened = create
                                  ? platform::CreateSharedMemory(name, kPostRecordSize,
                                                                 &sessionMapping)
                                  : platform::OpenSharedMemory(name, &sessionMapping);
  if (opened != ObjectResult::Ok) {
    sessionMapping = nullptr;
    if (!create) return opened == ObjectResult::NotFound;
    return FailStart(StartFailure::Other, opened, name);
  }
  if (platform::MapSharedMemory(sessionMapping, kPostRecordSize, &sessionView) !=
      ObjectResult::Ok) {
    sessionView = nullptr;
    return create ? FailStart(StartFailure::Other, ObjectResult::Failed, name) : false;
  }
  // The room for the records of takers past what the object holds, before
  // the server's own token: its looks see both.
  if (create) {
    const ObjectResult room = platform::CreateTakerRoom(name);
    if (room != ObjectResult::Ok) return FailStart(StartFailure::Other, room, name);
  }
  // A client takes nothing without its token: every take is on record.
  holdsToken = platform::HoldTakerToken(name) == ObjectResult::Ok;
  if (!holdsToken) {
    return create ? FailStart(StartFailure::Other, ObjectResult::Failed, name) : false;
  }
  // The objects that wake the sessions' waits, where the platform has them.
  if (create) {
    const ObjectResult wakers = platform::CreateWordWakers(name);
    if (wakers != ObjectResult::Ok) return FailStart(StartFailure::Other, wakers, name);
  }
  return true;
}

void Conduit::CloseSession() {
  if (ownsObjects && sessionMapping) {
    const char* name = NameOf(SessionLetter());
    platform::CloseWordWakers(name);
    platform::CloseTakerRoom(name);
  }
  if (holdsToken) platform::LetGoOfTakerToken();
  holdsToken = false;
  if (sessionView) platform::UnmapSharedMemory(sessionView, kPostRecordSize);
  sessionView = nullptr;
  if (sessionMapping) platform::CloseSharedMemory(sessionMapping);
  sessionMapping = nullptr;
}

// Where this process found the channel last, and only when no channel is
// there, in the other places a server of this release may hold it.
bool Conduit::StartClient(const ChannelKey& key) {
  if (!BeginStart()) return false;
  const ObjectPlace first = places::LastFound(key);
  if (OpenClientIn(key, first)) return true;
  ObjectPlace order[places::kMostPlaces];
  int count = 0;
  places::SessionPlaces(order, &count);
  for (int at = 0; at < count; ++at) {
    if (order[at] == first) continue;
    Shutdown();
    if (!BeginStart()) return false;
    if (OpenClientIn(key, order[at])) return true;
  }
  return false;
}

bool Conduit::OpenClientIn(const ChannelKey& key, ObjectPlace where) {
  if (!UsePlace(key, where)) return false;
  char letter = kMappingLetter;
  if (platform::OpenSharedMemory(NameOf(letter), &mapping) != ObjectResult::Ok) {
    mapping = nullptr;
    return false;
  }
  // Names a server left when it died are no channel.
  if (platform::LookForClaimOn(mapping) != ObjectResult::Ok) return false;  // partly open
  const auto size = static_cast<std::uint32_t>(GetSharedSize());
  if (platform::MapSharedMemory(mapping, size, &view) != ObjectResult::Ok) {
    view = nullptr;
    return false;  // partly open: Shutdown closes the mapping
  }
  for (int slot = 0; slot < semaphoreCount; ++slot) {
    if (platform::OpenNamedSemaphore(NameOf(++letter), &semaphores[slot]) != ObjectResult::Ok) {
      semaphores[slot] = nullptr;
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
  CloseSession();
  if (mapping) {
    if (ownsObjects) RetireNames();
    if (view && platform::UnmapSharedMemory(view, static_cast<std::uint32_t>(GetSharedSize())) !=
                    ObjectResult::Ok) {
      result = false;
    }
    // Both ends close their handles, so objects never outlive the server
    // just because a client process (a MATLAB session) keeps running.
    if (platform::CloseSharedMemory(mapping) != ObjectResult::Ok) result = false;
    for (int slot = 0; slot < semaphoreCount; ++slot) {
      if (semaphores[slot] && platform::CloseNamedSemaphore(semaphores[slot]) != ObjectResult::Ok) {
        result = false;
      }
      semaphores[slot] = nullptr;
    }
    mapping = nullptr;
    semaphoreCount = 0;
  }
  if (!LetGoOfClaim()) result = false;
  view = nullptr;
  ownsObjects = false;
  return result;
}

// The server end waits without a limit, in slices: a holder that ended
// cannot give the lock back, so between slices the lock of an ended holder
// is given back here and taken.
constexpr std::uint32_t kServerLockSliceMs = 500;

bool Conduit::TakeLock() {
  if (!semaphores[0]) return false;
  if (!ownsObjects) {
    return platform::WaitNamedSemaphore(semaphores[0], clientLockWaitMs) == ObjectResult::Ok;
  }
  for (;;) {
    const ObjectResult taken = platform::WaitNamedSemaphore(semaphores[0], kServerLockSliceMs);
    if (taken == ObjectResult::Ok) return true;
    if (taken != ObjectResult::TimedOut) return false;
    ReviveLock();
  }
}

bool Conduit::GiveBackLock() { return Signal(semaphores[0]); }

// A semaphore that already holds its one signal counts as signalled.
bool Conduit::Signal(ObjectHandle semaphore) {
  const ObjectResult released = platform::ReleaseNamedSemaphore(semaphore);
  return released == ObjectResult::Ok || released == ObjectResult::AtMaximum;
}

bool Conduit::CauseEvent(int index) {
  if (!GetBlock()) return false;
  if (index < 0 || index >= GetEventCount()) return false;
  ObjectHandle semaphore = semaphores[index + 2];
  if (!semaphore) return false;
  return Signal(semaphore);
}

// A client's own give-back of a ready signal it took for a post it could
// not make.
bool Conduit::ReturnReadySignal() {
  const int slot = ServerReadyEvent + 2;
  if (slot >= semaphoreCount || !semaphores[slot]) return false;
  return Signal(semaphores[slot]);
}

ObjectHandle Conduit::EventSemaphore(int index) const {
  if (index < 0 || index + 2 >= semaphoreCount) return nullptr;
  return semaphores[index + 2];
}

int Conduit::WaitEvent(int index, std::uint32_t timeLimitMs) {
  if (!GetBlock()) return WaitFailed;
  if (index < 0 || index >= GetEventCount()) return WaitFailed;
  ObjectHandle semaphore = semaphores[index + 2];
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
  ObjectHandle semaphore = semaphores[index + 2];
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
  if (!TakeLock()) return false;
  ChannelBlock* shared = GetBlock();
  *flag = *static_cast<volatile std::uint8_t*>(&shared->shutdownFlag);
  return GiveBackLock();
}

bool Conduit::CauseShutdown() {
  if (!GetBlock()) return false;
  if (!TakeLock()) return false;
  GetBlock()->shutdownFlag = 1;
  if (!GiveBackLock()) return false;
  // The lock is given back before any event is signalled.
  for (int slot = 1; slot < semaphoreCount; ++slot) {
    if (!semaphores[slot] || !Signal(semaphores[slot])) return false;
  }
  return true;
}

