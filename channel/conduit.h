// The shared-memory channel's classic face: the semaphore slots, the base
// class that knows the named objects (conduit.cpp) and ComConduit, the
// channel object of every program, which adds the package copies
// (com_conduit.cpp). The exchange by identity, the turn hints, the lock and
// the recovery of ended takers are parts of their own (tagged_exchange.h,
// turn_hints.h, channel_lock.h, taker_recovery.h) that ComConduit holds over
// the same objects; the shared bytes are shared_layout.h's.
#pragma once

#include <cstddef>
#include <cstdint>

#include "channel/channel_lock.h"
#include "channel/object_names.h"
#include "channel/owned_handle.h"
#include "channel/package.h"
#include "channel/session_mapping.h"
#include "channel/shared_layout.h"
#include "channel/tagged_exchange.h"
#include "channel/taker_recovery.h"
#include "channel/turn_hints.h"
#include "platform/named_semaphores.h"
#include "platform/object_handle.h"
#include "platform/object_names.h"

// Why the last StartServer failed.
enum class StartFailure {
  None,
  AnotherServer,  // a live server holds the channel
  NoSpace,        // the system has no room for the objects
  NotOurs,        // a name is taken by something that is not our own object
  Other,
};

// Event indices.
constexpr int ServerReadyEvent = 0;
constexpr int RequestEvent = 1;

// WaitEvent results.
constexpr int WaitTaken = 0;
constexpr int WaitFailed = 1;
constexpr int WaitShutdown = 2;
// Only from WaitEventSlice: the slice ran out, nothing consumed.
constexpr int WaitSliceOver = 3;

constexpr std::uint32_t kInfinite = platform::kWaitForever;
constexpr int kMaxSemaphores = 10;

// The semaphore table's slots: the lock, the spare that no event reaches,
// then one per event.
constexpr int kLockSlot = 0;
constexpr int kSpareSlot = 1;
constexpr int EventSlot(int index) { return index + 2; }

// Knows the named objects: mapping, view, semaphore table, events and the
// shutdown flag. Prints nothing; every operation reports through its result.
class Conduit {
 public:
  Conduit() = default;
  Conduit(const Conduit&) = delete;
  Conduit& operator=(const Conduit&) = delete;
  virtual ~Conduit();

  virtual int GetSharedSize() = 0;
  virtual int GetEventCount() = 0;
  virtual ChannelBlock* GetBlock() = 0;

  // One server per channel: StartServer first takes the channel's claim,
  // which a live server holds for its whole run, and fails, changing
  // nothing, while another one holds it. StartClient fails unless a live
  // server holds it, so a server that died is seen at once.
  bool StartServer(const ChannelKey& key);
  bool StartClient(const ChannelKey& key);
  bool Shutdown();

  // Why the last StartServer failed; for NotOurs, FailedName() names the
  // object (platform::PlaceName's name of "A3146"...).
  StartFailure LastStartFailure() const { return startFailure; }
  bool RefusedForAnotherServer() const { return startFailure == StartFailure::AnotherServer; }
  const char* FailedName() const { return failedName; }
  // Where the started channel's objects are named.
  platform::ObjectPlace Place() const { return place; }

  bool CauseEvent(int index);
  int WaitEvent(int index, std::uint32_t timeLimitMs);
  // WaitEvent for at most sliceMs, telling a slice that ran out
  // (WaitSliceOver) from a failure: for a wait without limit that looks
  // around between slices.
  // With spinUs, it looks for the signal that long before it sleeps; with
  // wakefulUs, it naps until then from the start (WaitNamedSemaphoreSpinning).
  int WaitEventSlice(int index, std::uint32_t sliceMs, std::uint32_t spinUs = 0,
                     std::uint32_t wakefulUs = 0);

  // A session that took the ready signal and could not post gives it back.
  bool ReturnReadySignal();
  bool GetShutdownFlag(std::uint8_t* flag);
  bool CauseShutdown();

  // The semaphore of event `index` (nullptr when not started), for a waker
  // that may not take the lock: the server's stop-signal handler releases
  // it to end its own wait.
  platform::ObjectHandle EventSemaphore(int index) const;

  // The lock's rules (the client end's wait), and the server's recovery
  // from clients that ended holding a count.
  ChannelLock& Lock() { return lock_; }
  TakerRecovery& Recovery() { return recovery_; }

 protected:
  void* SharedView() const { return view; }
  // The session object (nullptr where a client found none: a server of an
  // earlier release).
  void* SessionView() const { return session_.View(); }
  bool OwnsObjects() const { return ownsObjects; }

 private:
  bool BeginStart();
  void AttachParts();
  bool Signal(platform::ObjectHandle semaphore);
  void RetireNames();
  bool FailStart(StartFailure failure, platform::ObjectResult result, const char* name);
  bool OpenSession(bool create);
  void CloseSession();
  bool BringToStartState();
  char SessionLetter() const { return static_cast<char>(kMappingLetter + 1 + semaphoreCount); }
  // The name of the object of `letter` in the place started.
  const char* NameOf(char letter) const;
  bool OpenClientIn(const ChannelKey& key, platform::ObjectPlace where);
  bool UsePlace(const ChannelKey& key, platform::ObjectPlace where);

  // The fields of the classic face, in its order.
  void* view = nullptr;
  bool ownsObjects = false;
  std::int32_t semaphoreCount = 0;
  OwnedMapping mapping;
  OwnedSemaphore semaphores[kMaxSemaphores];

  // This system's own, after them: the session object, the server's claim
  // on the channel, the names of the place started, and the parts.
  SessionMapping session_;
  OwnedClaim claim;
  StartFailure startFailure = StartFailure::None;
  char failedName[platform::kPlacedNameSize] = {};
  platform::ObjectPlace place = platform::ObjectPlace::Shared;
  // The names of the channel's objects in `place` (object_places.h).
  char names[12][platform::kPlacedNameSize] = {};
  ChannelLock lock_;
  TakerRecovery recovery_{lock_};
};

// The channel object of every program: the classic face's ComConduit, with
// the parts of the exchange by identity and the turn hints over the same
// objects.
class ComConduit : public Conduit {
 public:
  ComConduit() = default;
  ~ComConduit() override;

  int GetSharedSize() override { return static_cast<int>(sizeof(ChannelBlock)); }
  int GetEventCount() override { return 2; }
  ChannelBlock* GetBlock() override { return block; }

  // These hide Conduit's own, not virtual, as the classic face has them:
  // each calls Conduit's and then sets or clears `block` (and attaches the
  // parts to the objects started).
  bool StartServer(const ChannelKey& key);
  bool StartClient(const ChannelKey& key);
  bool Shutdown();

  // Copies the block's package (element 1 + 3 elements) and a 0 after it.
  // Refuses, touching nothing, a stored length above 128.
  bool GetData(DataPackage& buffer);
  // Stores element 1 + 3 elements of the package and a 0 after them.
  // Refuses, touching nothing, a length above 128.
  bool SetData(const DataPackage& package);

  // The channel's session object (nullptr where a client found none: a
  // server of an earlier release than 1.2.0).
  const SessionObject* Session() const { return session; }
  // The exchange by identity, and the hints of when to look and whose turn
  // it is.
  TaggedExchange& Exchange() { return exchange_; }
  TurnHints& Hints() { return hints_; }

 private:
  void AttachParts();

  ChannelBlock* block = nullptr;

  SessionObject* session = nullptr;
  TaggedExchange exchange_{Lock()};
  TurnHints hints_;
};
