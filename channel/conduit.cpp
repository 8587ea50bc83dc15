#include "channel/conduit.h"

#include "platform/word_wait.h"

using platform::ObjectHandle;
using platform::ObjectResult;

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
  char name[kObjectNameSize];
  FormObjectName(key, kMappingLetter, name);
  return platform::LookForClaim(name) == ObjectResult::Ok;
}

bool Conduit::LetGoOfClaim() {
  if (!claim) return true;
  const bool released = platform::LetGoOfClaim(claim) == ObjectResult::Ok;
  claim = nullptr;
  return released;
}

bool Conduit::StartServer(const ChannelKey& key) {
  if (!BeginStart()) return false;
  refusedForAnotherServer = false;

  char name[kObjectNameSize];
  char letter = kMappingLetter;
  FormObjectName(key, letter, name);
  // The claim comes before anything is touched: a live server's objects,
  // block and signals stay exactly as they are.
  const ObjectResult claimed = platform::ClaimObject(name, &claim);
  if (claimed != ObjectResult::Ok) {
    claim = nullptr;
    refusedForAnotherServer = (claimed == ObjectResult::Busy);
    semaphoreCount = 0;
    return false;
  }
  const auto size = static_cast<std::uint32_t>(GetSharedSize());
  if (platform::CreateSharedMemory(name, size, &mapping) != ObjectResult::Ok) {
    mapping = nullptr;
    semaphoreCount = 0;
    LetGoOfClaim();
    return false;
  }
  if (platform::MapSharedMemory(mapping, size, &view) != ObjectResult::Ok) {
    platform::CloseSharedMemory(mapping);
    mapping = nullptr;
    view = nullptr;
    semaphoreCount = 0;
    LetGoOfClaim();
    return false;
  }

  // The lock starts free, every other semaphore empty. A creation that
  // finds an existing object gets a handle to it and fixes its state below.
  bool creationFailed = false;
  for (int slot = 0; slot < semaphoreCount; ++slot) {
    FormObjectName(key, ++letter, name);
    const std::int32_t initial = (slot == 0) ? 1 : 0;
    if (platform::CreateNamedSemaphore(name, initial, 1, &semaphores[slot]) != ObjectResult::Ok) {
      semaphores[slot] = nullptr;
      creationFailed = true;
    }
  }

  // Start state: a lock left taken becomes free, stale signals are dropped.
  if (semaphores[0]) platform::ReleaseNamedSemaphore(semaphores[0]);
  for (int slot = 1; slot < semaphoreCount; ++slot) {
    if (semaphores[slot]) platform::WaitNamedSemaphore(semaphores[slot], 0);
  }
  ownsObjects = true;

  if (creationFailed) {
    platform::UnmapSharedMemory(view, size);
    platform::CloseSharedMemory(mapping);
    for (int slot = 0; slot < semaphoreCount; ++slot) {
      if (semaphores[slot]) platform::CloseNamedSemaphore(semaphores[slot]);
      semaphores[slot] = nullptr;
    }
    mapping = nullptr;
    view = nullptr;
    ownsObjects = false;
    semaphoreCount = 0;
    LetGoOfClaim();
    return false;
  }
  ownedKey = key;
  return true;
}

bool Conduit::StartClient(const ChannelKey& key) {
  if (!BeginStart()) return false;

  char name[kObjectNameSize];
  char letter = kMappingLetter;
  FormObjectName(key, letter, name);
  if (platform::OpenSharedMemory(name, &mapping) != ObjectResult::Ok) {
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
    FormObjectName(key, ++letter, name);
    if (platform::OpenNamedSemaphore(name, &semaphores[slot]) != ObjectResult::Ok) {
      semaphores[slot] = nullptr;
      return false;  // partly open
    }
  }
  ownsObjects = false;
  return true;
}

// The block's name goes last, and the claim after it: a server starting
// meanwhile either finds the claim held or makes every object anew, and
// never takes over a name about to go.
void Conduit::RetireNames() {
  char name[kObjectNameSize];
  for (int slot = semaphoreCount - 1; slot >= 0; --slot) {
    FormObjectName(ownedKey, static_cast<char>(kMappingLetter + 1 + slot), name);
    platform::RetireObjectName(name);
  }
  FormObjectName(ownedKey, kMappingLetter, name);
  platform::RetireObjectName(name);
}

bool Conduit::Shutdown() {
  bool result = true;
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
    return platform::WaitNamedSemaphore(semaphores[0], kClientLockWaitMs) == ObjectResult::Ok;
  }
  for (;;) {
    const ObjectResult taken = platform::WaitNamedSemaphore(semaphores[0], kServerLockSliceMs);
    if (taken == ObjectResult::Ok) return true;
    if (taken != ObjectResult::TimedOut) return false;
    ReviveLock();
  }
}

bool Conduit::ReviveSlot(int slot, EndedTake& last) {
  std::uint32_t take = 0;
  if (slot >= semaphoreCount || !semaphores[slot] ||
      platform::LookForEndedTaker(semaphores[slot], &take) != ObjectResult::Ok) {
    last.seen = false;
    return false;
  }
  if (!last.seen || last.take != take) {
    last.seen = true;
    last.take = take;
    return false;
  }
  last.seen = false;
  return platform::GiveBackForEndedTaker(semaphores[slot], take) == ObjectResult::Ok;
}

bool Conduit::ReviveLock() {
  if (!ownsObjects || !ReviveSlot(0, lockLook)) return false;
  ++lockRevivals;
  return true;
}

bool Conduit::ReadyTakerEnded() {
  const int slot = ServerReadyEvent + 2;
  std::uint32_t take = 0;
  return ownsObjects && slot < semaphoreCount && semaphores[slot] &&
         platform::LookForEndedTaker(semaphores[slot], &take) == ObjectResult::Ok;
}

bool Conduit::ReviveReadySignal(bool blockIdle) {
  if (!ownsObjects) return false;
  if (!blockIdle) {
    readyLook.seen = false;
    return false;
  }
  return ReviveSlot(ServerReadyEvent + 2, readyLook);
}

int Conduit::TakeLockRevivals() {
  const int revivals = lockRevivals;
  lockRevivals = 0;
  return revivals;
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
  if (!GetShutdownFlag(&flag)) return WaitFailed;  // the signal stays consumed
  return flag ? WaitShutdown : WaitTaken;
}

int Conduit::WaitEventSlice(int index, std::uint32_t sliceMs, std::uint32_t spinUs) {
  if (!GetBlock()) return WaitFailed;
  if (index < 0 || index >= GetEventCount()) return WaitFailed;
  ObjectHandle semaphore = semaphores[index + 2];
  if (!semaphore) return WaitFailed;
  const ObjectResult taken = platform::WaitNamedSemaphoreSpinning(semaphore, sliceMs, spinUs);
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

ComConduit::~ComConduit() { ComConduit::Shutdown(); }

bool ComConduit::StartServer(const ChannelKey& key) {
  if (!Conduit::StartServer(key)) return false;
  block = static_cast<ChannelBlock*>(SharedView());
  // Start state of the header, written before the first ready signal.
  block->reserved = 0;
  block->shutdownFlag = 0;
  block->package[0] = 0;
  // And the empty package: a request that a server killed before it took
  // it left in the block would, with its command zeroed, pass the reply
  // test as a short reply carrying the request's own first payload value.
  block->package[1] = 0;
  block->package[2] = 0;
  return true;
}

bool ComConduit::StartClient(const ChannelKey& key) {
  if (!Conduit::StartClient(key)) return false;
  block = static_cast<ChannelBlock*>(SharedView());
  return true;
}

bool ComConduit::Shutdown() {
  const bool result = Conduit::Shutdown();
  // Cleared even when a close failed: the view is gone either way.
  block = nullptr;
  return result;
}

// The stored length is read once, so a writer outside the lock cannot make
// the copy run past either buffer.
bool ComConduit::GetData(DataPackage& buffer) {
  if (!block) return false;
  if (!TakeLock()) return false;
  const std::uint16_t length = *static_cast<volatile std::uint16_t*>(&block->package[1]);
  if (length > kMaxPackageLength) {
    GiveBackLock();
    return false;
  }
  const int count = PackageElementCount(length);
  for (int i = 0; i < count; ++i) buffer.element[i] = block->package[i];
  buffer.element[count] = 0;
  return GiveBackLock();
}

bool ComConduit::SetData(const DataPackage& package) {
  if (!block) return false;
  const std::uint16_t length = package.element[1];
  if (length > kMaxPackageLength) return false;
  if (!TakeLock()) return false;
  const int count = PackageElementCount(length);
  for (int i = 0; i < count; ++i) block->package[i] = package.element[i];
  block->package[count] = 0;
  return GiveBackLock();
}

std::uint32_t NextReplyNumber(std::uint32_t number) {
  const std::uint32_t next = number + 1u;
  return next == 0 ? 1u : next;
}

namespace {

volatile std::uint32_t* WordAt(ChannelBlock* block, std::size_t offset) {
  return reinterpret_cast<volatile std::uint32_t*>(reinterpret_cast<unsigned char*>(block) +
                                                   offset);
}

bool MarkNames(const ChannelBlock* block, std::uint32_t number) {
  const volatile std::uint8_t* mark = block->unused;
  return mark[0] == kReplyAwaited && mark[1] == (number & 0xFFu) &&
         mark[2] == ((number >> 8) & 0xFFu);
}

void WriteMark(ChannelBlock* block, std::uint8_t state, std::uint32_t number) {
  volatile std::uint8_t* mark = block->unused;
  mark[1] = static_cast<std::uint8_t>(number & 0xFFu);
  mark[2] = static_cast<std::uint8_t>((number >> 8) & 0xFFu);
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

bool ComConduit::StoreReply(const DataPackage& reply) {
  if (!block) return false;
  const std::uint16_t length = reply.element[1];
  if (length > kMaxPackageLength) return false;
  if (!TakeLock()) return false;
  const int count = PackageElementCount(length);
  for (int i = 0; i < count; ++i) block->package[i] = reply.element[i];
  block->package[count] = 0;
  volatile std::uint32_t* number = WordAt(block, offsetof(ChannelBlock, reserved));
  *number = NextReplyNumber(*number);
  const bool released = GiveBackLock();
  platform::WakeWordWaiters(number);
  return released;
}

PostState ComConduit::PostAwaited(const DataPackage& request, bool overwrite,
                                  std::uint32_t* ticket, std::uint32_t* markWord) {
  if (!block) return PostState::Failed;
  const std::uint16_t length = request.element[1];
  if (length > kMaxPackageLength) return PostState::Failed;
  if (!TakeLock()) return PostState::Failed;
  const std::uint32_t stored = *WordAt(block, offsetof(ChannelBlock, reserved));
  *markWord = *WordAt(block, offsetof(ChannelBlock, shutdownFlag));
  // A package of command 0 is what the server stored; anything else is a
  // request that replaced it, and then no reply waits here.
  if (!overwrite && MarkNames(block, stored) && block->package[0] == 0) {
    GiveBackLock();
    return PostState::Held;
  }
  const int count = PackageElementCount(length);
  for (int i = 0; i < count; ++i) block->package[i] = request.element[i];
  block->package[count] = 0;
  *ticket = NextReplyNumber(stored);
  WriteMark(block, kReplyAwaited, *ticket);
  return GiveBackLock() ? PostState::Posted : PostState::Failed;
}

ReplyState ComConduit::FetchReply(std::uint32_t ticket, DataPackage& buffer,
                                  std::uint32_t* seen) {
  if (!block) return ReplyState::Failed;
  if (!TakeLock()) return ReplyState::Failed;
  const std::uint32_t stored = *WordAt(block, offsetof(ChannelBlock, reserved));
  *seen = stored;
  ReplyState state = ReplyState::Lost;
  bool cleared = false;
  const std::uint16_t length = block->package[1];
  // A server that does not number its replies leaves the count at 0: then
  // the first package it stores after the post counts as the reply, as the
  // classic fetch takes it.
  const bool unnumbered = stored == 0 && ticket == NextReplyNumber(0);
  if (stored == ticket || (unnumbered && block->package[0] == 0)) {
    // The reply is ours only while no later request replaced it.
    if (block->package[0] == 0 && length <= kMaxPackageLength) {
      const int count = PackageElementCount(length);
      for (int i = 0; i < count; ++i) buffer.element[i] = block->package[i];
      buffer.element[count] = 0;
      state = ReplyState::Mine;
    }
    if (MarkNames(block, ticket)) {
      WriteMark(block, 0, 0);
      cleared = true;
    }
  } else if (NextReplyNumber(stored) == ticket) {
    state = ReplyState::Pending;
  }
  if (!GiveBackLock()) return ReplyState::Failed;
  if (cleared) platform::WakeWordWaiters(WordAt(block, offsetof(ChannelBlock, shutdownFlag)));
  return state;
}

const volatile std::uint32_t* ComConduit::ReplyNumberWord() const {
  return block ? WordAt(block, offsetof(ChannelBlock, reserved)) : nullptr;
}

const volatile std::uint32_t* ComConduit::MarkWord() const {
  return block ? WordAt(block, offsetof(ChannelBlock, shutdownFlag)) : nullptr;
}
