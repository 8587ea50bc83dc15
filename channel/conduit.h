// The shared-memory channel: the key and object names, the shared block, and
// the channel class through which every program reaches it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "channel/package.h"
#include "channel/post_record.h"
#include "platform/claims.h"
#include "platform/named_semaphores.h"
#include "platform/object_names.h"

// Four values from which the five object names are formed.
struct ChannelKey {
  std::uint16_t value[4];
};

constexpr ChannelKey kChannelKey = {{3, 1, 4, 6}};

// Letter 'A' names the mapping; 'B'.. the semaphores in slot order.
constexpr char kMappingLetter = 'A';
constexpr int kObjectNameSize = 6;  // five characters and a NUL

// Forms "<letter>" + one character per key value ('0' + low 8 bits, in 8 bits).
void FormObjectName(const ChannelKey& key, char letter, char (&name)[kObjectNameSize]);

// The 272-byte block, one layout in 32-bit and 64-bit processes.
struct ChannelBlock {
  std::uint32_t reserved;
  std::uint8_t shutdownFlag;
  std::uint8_t unused[3];
  std::uint16_t package[kPackageCapacity];
};

static_assert(sizeof(ChannelBlock) == 272, "the block is 272 bytes");
static_assert(offsetof(ChannelBlock, reserved) == 0, "reserved at 0");
static_assert(offsetof(ChannelBlock, shutdownFlag) == 4, "shutdownFlag at 4");
static_assert(offsetof(ChannelBlock, package) == 8, "package at 8");
static_assert(alignof(ChannelBlock) == 4, "no padding differs between builds");

// Reply numbers. The server counts the replies it stores (the empty package
// included) in the block's `reserved` word, written under the lock together
// with the package; sessions that wait for a reply sleep on that word until
// it changes. Which reply is whose is told by the post record
// (post_record.h), never by a number. 0 is never a reply number.
std::uint32_t NextReplyNumber(std::uint32_t number);

// The awaited mark, in the three bytes after `shutdownFlag`, written only
// under the lock. A session that posts through the exchange mode marks the
// reply it awaits, and a later poster that finds that reply stored but not
// yet fetched waits a bounded time for the fetch before it overwrites the
// block. Peers that leave these bytes alone (the classic posts) are not
// held up, and their posts make a marked reply lost as before.
//   unused[0]  kReplyAwaited while a reply is awaited, 0 otherwise
//   unused[1]  low byte of the awaited post's tag
//   unused[2]  next byte of that tag
// The 32-bit word at offset 4 (`shutdownFlag` and the mark) changes when
// the mark is cleared; posters held up wait on it.
constexpr std::uint8_t kReplyAwaited = 1;

// What FetchTagged found for a post's tag.
enum class ReplyState {
  Mine,     // the block holds the reply to that post: copied
  Pending,  // the post waits in the block, or the server relays it now
  Lost,     // the reply was replaced, or the post never reached the server
  Busy,     // the lock could not be taken in the time given: look again
  Failed,   // no block or no post record
};

// What PostTagged did.
enum class PostState {
  Posted,  // the request, its tag and the mark are in the block
  Held,    // another session's awaited reply is not fetched yet: nothing written
  Busy,    // the lock could not be taken in the time given: nothing written
  Failed,  // no block or no post record: nothing written
};

// Why the last StartServer failed.
enum class StartFailure {
  None,
  AnotherServer,  // a live server holds the channel
  NoSpace,        // the system has no room for the objects
  NotOurs,        // a name is taken by something that is not our own object
  Other,
};

// What LookAtReadySignal saw.
enum class ReadyLook {
  Given,         // the signal is there to be taken
  TakenByLive,   // a live (or stopped) process took it
  TakenByEnded,  // a process that ended took it: see GiveBackReadySignal
  Unknown,       // taken, by whom cannot be told (a taker that records nothing)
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

// How long a client end waits for the lock. No live holder keeps it longer
// than one copy of at most 132 elements, so a wait that runs out means the
// holder died or is stopped; the operation then fails instead of hanging
// its caller (a MATLAB call cannot be interrupted). The server end waits
// without a limit.
constexpr std::uint32_t kClientLockWaitMs = 2000;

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
  // Whether a live server holds the channel of `key` now, in any place a
  // server of this release or of an earlier one names it. Takes and creates
  // nothing, so a server may look before it opens its port.
  static bool ServerRunning(const ChannelKey& key);
  // The same look, telling where: the first place, in the order sessions
  // look (then SharedUnmarked, a 1.1.0 server's), whose block a live
  // process of this user claims.
  static bool FindServer(const ChannelKey& key, platform::ObjectPlace* place);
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

  // The server's recovery from clients that ended holding a count: a count
  // is given back only when its taker has ended, by the kernel's word (a
  // taker token, platform/named_objects.h), never when a live or stopped
  // process holds it, and in one atomic step with the look that saw it.
  // ReviveLock: true when it gave the lock back (counted for
  // TakeLockRevivals).
  bool ReviveLock();
  // The ready signal's state, and the give-back of a signal that an ended
  // process took (true when given; the server decides when, by the block).
  ReadyLook LookAtReadySignal();
  bool GiveBackReadySignal();
  // How many times a lock whose holder had ended was given back (by
  // ReviveLock, or inside the server end's lock waits) since the last call.
  int TakeLockRevivals();
  // A session that took the ready signal and could not post gives it back.
  bool ReturnReadySignal();
  // How long a client end waits for the lock (kClientLockWaitMs unless
  // set): the exchange mode gives it what is left of its slice.
  void SetClientLockWaitMs(std::uint32_t ms) { clientLockWaitMs = ms; }
  bool GetShutdownFlag(std::uint8_t* flag);
  bool CauseShutdown();

  // The semaphore of event `index` (nullptr when not started), for a waker
  // that may not take the lock: the server's stop-signal handler releases
  // it to end its own wait.
  platform::ObjectHandle EventSemaphore(int index) const;

 protected:
  // Lock discipline shared by every access to the block. Taking it waits
  // kClientLockWaitMs at most on a client end (or what was set), without a
  // limit on the server end.
  bool TakeLock();
  bool GiveBackLock();
  void* SharedView() const { return view; }
  // The post record's object (nullptr where a client found none: a server
  // of an earlier release).
  void* SessionView() const { return sessionView; }
  bool OwnsObjects() const { return ownsObjects; }

 private:
  bool BeginStart();
  bool Signal(platform::ObjectHandle semaphore);
  void RetireNames();
  bool LetGoOfClaim();
  bool FailStart(StartFailure failure, platform::ObjectResult result, const char* name);
  bool OpenSession(bool create);
  void CloseSession();
  bool BringToStartState();
  char SessionLetter() const { return static_cast<char>(kMappingLetter + 1 + semaphoreCount); }
  // The name of the object of `letter` in the place started.
  const char* NameOf(char letter) const;
  bool OpenClientIn(const ChannelKey& key, platform::ObjectPlace where);
  bool UsePlace(const ChannelKey& key, platform::ObjectPlace where);

  void* view = nullptr;
  bool ownsObjects = false;
  std::int32_t semaphoreCount = 0;
  platform::ObjectHandle mapping = nullptr;
  platform::ObjectHandle semaphores[kMaxSemaphores] = {};
  platform::ObjectHandle sessionMapping = nullptr;
  void* sessionView = nullptr;
  bool holdsToken = false;
  platform::ObjectHandle claim = nullptr;  // the server's claim on the channel
  StartFailure startFailure = StartFailure::None;
  char failedName[platform::kPlacedNameSize] = {};
  platform::ObjectPlace place = platform::ObjectPlace::Shared;
  // The names of the channel's objects in `place` (object_places.h).
  char names[12][platform::kPlacedNameSize] = {};
  std::uint32_t clientLockWaitMs = kClientLockWaitMs;
  std::uint32_t readyTake = 0;  // the take LookAtReadySignal saw ended
  int lockRevivals = 0;
};

class ComConduit : public Conduit {
 public:
  ComConduit() = default;
  ~ComConduit() override;

  int GetSharedSize() override { return static_cast<int>(sizeof(ChannelBlock)); }
  int GetEventCount() override { return 2; }
  ChannelBlock* GetBlock() override { return block; }

  bool StartServer(const ChannelKey& key);
  bool StartClient(const ChannelKey& key);
  bool Shutdown();

  // Copies the block's package (element 1 + 3 elements) and a 0 after it.
  // Refuses, touching nothing, a stored length above 128.
  bool GetData(DataPackage& buffer);
  // Stores element 1 + 3 elements of the package and a 0 after them.
  // Refuses, touching nothing, a length above 128.
  bool SetData(const DataPackage& package);

  // The server's side of a tagged exchange. StartReplyCount sets the reply
  // count (0 is taken as 1) and clears the mark, before the first ready
  // signal. TakeRequest copies the request as GetData does and takes its
  // tag over for the reply (none for a classic post, or for a request that
  // is not the one the tag was posted with). StoreReply stores the reply as
  // SetData does, with the tag taken and the next number, and then wakes
  // the sessions that wait for a reply.
  bool StartReplyCount(std::uint32_t first);
  // `tag` (when given) gets the tag taken, kNoTag for none.
  bool TakeRequest(DataPackage& request, std::uint64_t* tag = nullptr);
  bool StoreReply(const DataPackage& reply);

  // Whether the channel has a post record (a server of 1.2.0 or later).
  bool HasPostRecord() const { return record != nullptr; }
  // Whether the server's state record tells an earlier release (1.2.0's
  // has no last write's bound): a look at memory, no call into the system.
  // Defined with the record (server_state.cpp).
  bool ServerOfEarlierRelease() const;

  // A session's tagged post: stores the request (length at most 128, as
  // SetData), its tag and the awaited mark, unless the block holds another
  // session's awaited reply that is not fetched yet and `overwrite` is
  // false. *markWord is the word at offset 4 as it was, for a wait while Held.
  PostState PostTagged(const DataPackage& request, std::uint64_t tag, bool overwrite,
                       std::uint32_t* markWord);
  // Copies the reply to the post of `tag` into `buffer` when the block
  // holds it, and clears the mark it carries. *seen is the reply count as
  // found, for a wait on ReplyNumberWord() while Pending.
  ReplyState FetchTagged(std::uint64_t tag, DataPackage& buffer, std::uint32_t* seen);
  // A session's post of `tag` given up (its time-out ran out): the mark it
  // set is cleared, so that its reply, stored now or later, holds off no
  // poster; the reply itself stays under its tag, which no one else fetches.
  bool GiveUpTagged(std::uint64_t tag);

  // When the answer to the request on the line can have come at the
  // earliest (platform::MonotonicUs), as the server tells it when it writes
  // a request: a hint for a session that waits for that answer, or for its
  // turn after it, to be back on the processor by then; 0 once the answer
  // is in. 0 from AnswerDueUs when none is told, or the moment is past or
  // more than a second away.
  // Sessions may sleep on AnswerDueWord() (nullptr when not started) until
  // the server tells another moment: PublishAnswerDue wakes them.
  void PublishAnswerDue(std::int64_t dueUs);
  std::int64_t AnswerDueUs() const;
  const volatile std::uint32_t* AnswerDueWord() const;
  // The order of the sessions that wait for their turn (the ready signal),
  // each named by the reply count when it began to wait: the earliest takes
  // the next turn. ClaimEarliestTurn(since) tells `since` as the earliest
  // unless an earlier claim is told, and says whether `since` is the
  // earliest now; a claim kStaleTurnReplies replies old is of a session
  // that went away, and is taken over. ReleaseTurnClaim clears a claim of
  // `since` once its turn is taken or given up.
  bool ClaimEarliestTurn(std::uint32_t since);
  void ReleaseTurnClaim(std::uint32_t since);
  // Both hints cleared: the server's start state.
  void ResetTurnHints();

  // Words to wait on (nullptr when not started): the reply count, and the
  // word that holds the mark.
  const volatile std::uint32_t* ReplyNumberWord() const;
  const volatile std::uint32_t* MarkWord() const;

 private:
  // The package copies, under the lock the caller holds. CopyOut reads the
  // stored length once (a writer outside the lock cannot make it run past
  // either buffer) and refuses one above 128; CopyIn takes a checked one.
  bool CopyOut(DataPackage& buffer);
  void CopyIn(const DataPackage& package);

  ChannelBlock* block = nullptr;
  PostRecord* record = nullptr;
};
