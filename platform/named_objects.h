// Named kernel objects shared between processes: a shared-memory block and
// counting semaphores with a maximum count. One implementation per platform
// (win32/, posix/); nothing outside platform/ sees a platform header.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

// Opaque handle of one named object; nullptr means "none".
using ObjectHandle = void*;

constexpr std::uint32_t kWaitForever = 0xFFFFFFFFu;

enum class ObjectResult {
  Ok,
  NotFound,   // open-only: no object has that name
  AtMaximum,  // release: the semaphore already holds its maximum count
  TimedOut,   // wait: the time limit ran out, nothing consumed
  Busy,       // claim: another live process holds it
  NoSpace,    // create: the system has no room for the object
  NotOurs,    // the name is taken by something that is not our own object
  Failed,     // any other failure
};

// Where a channel's objects are named. On POSIX each place is a folder:
//   Own: the user's runtime folder, /run/user/<uid>, when it is a real
//     folder of the user that no one else may enter (judged from the file
//     system, never from the environment): no other user can take a name
//     there, or see one;
//   Shared: /dev/shm, every name ending in ".<uid>";
//   SharedUnmarked: /dev/shm without the user id, where servers of release
//     1.1.0 named theirs: looked at only, to tell such a server.
// Win32 names every object in the session's namespace, the Shared place;
// the others are never usable there.
enum class ObjectPlace { Own, Shared, SharedUnmarked };

// Whether `place` can hold objects now (POSIX: Own only while the runtime
// folder qualifies). The one rule every program follows.
bool PlaceUsable(ObjectPlace place);

// The name of the object `name` in `place`, for any call below that takes a
// name; false when it does not fit. A name not so placed stands for the
// place a server of this release makes its objects in now (Own where usable,
// else Shared).
constexpr std::size_t kPlacedNameSize = 48;
bool PlaceName(ObjectPlace place, const char* name, char (&placed)[kPlacedNameSize]);

// The folder of `place`, for what a person reads ("/run/user/1000");
// false where objects live in no folder (Win32).
bool PlaceFolder(ObjectPlace place, char* folder, std::size_t size);

// Shared memory. Create returns the existing object when the name is taken.
ObjectResult CreateSharedMemory(const char* name, std::uint32_t size, ObjectHandle* mapping);
// Whether an object outlives a creator that was killed (POSIX: its name
// stays until it is removed), so that a new creator that finds none knows
// that no earlier one ended without removing it. Win32 objects go with
// their last handle.
bool ObjectsOutliveAKilledCreator();
ObjectResult OpenSharedMemory(const char* name, ObjectHandle* mapping);
// Maps the whole object for reading and writing; size is what the caller needs.
ObjectResult MapSharedMemory(ObjectHandle mapping, std::uint32_t size, void** view);
ObjectResult UnmapSharedMemory(void* view, std::uint32_t size);
ObjectResult CloseSharedMemory(ObjectHandle mapping);

// Counting semaphores with a maximum count.
ObjectResult CreateNamedSemaphore(const char* name, std::int32_t initial, std::int32_t maximum,
                                  ObjectHandle* semaphore);
ObjectResult OpenNamedSemaphore(const char* name, ObjectHandle* semaphore);
// Raises the count by one; AtMaximum when it already holds its maximum.
ObjectResult ReleaseNamedSemaphore(ObjectHandle semaphore);
// Takes one count, waiting at most timeoutMs (kWaitForever: no limit).
ObjectResult WaitNamedSemaphore(ObjectHandle semaphore, std::uint32_t timeoutMs);
// The same wait, looking at the count for up to spinUs first without
// sleeping, where that needs no system call (POSIX): for a signal that
// usually comes within microseconds. Then, until wakefulUs from the start,
// it sleeps in naps of a tenth of a millisecond, a release waking it at
// once: the processor stays quick to wake for a signal that comes within
// some milliseconds, and is left to others meanwhile. Elsewhere (Win32,
// whose timed waits end on the timer's tick) the plain wait.
ObjectResult WaitNamedSemaphoreSpinning(ObjectHandle semaphore, std::uint32_t timeoutMs,
                                        std::uint32_t spinUs, std::uint32_t wakefulUs = 0);
ObjectResult CloseNamedSemaphore(ObjectHandle semaphore);

// Takers of counts, told ended by the kernel's word.
//
// A process holds a taker token while it may take counts: HoldTakerToken
// before its first take (counted: each call needs one LetGoOfTakerToken),
// on the object `name` names, which the channel's creator made with
// CreateSharedMemory. Where the platform can (POSIX), every take of this
// process then records the token in the same atomic step that takes the
// count, and the token is a lock the kernel holds for the process: a
// process that ended, however it ended (killed, a zombie, in another pid
// namespace), holds none, and a live or stopped one always does. Where it
// cannot (Win32), a take is written down beside the semaphore, wanting
// before the wait and holding after it, with the taker's process told ended
// by its process handle (never a live or suspended one); a process that
// ended inside a wait counts as an ended taker. A process that let go of
// its token counts as ended for the counts it still holds. Takes of
// processes that hold no token (classic programs) record nothing. Where
// records take room (Win32), a token holder for whom none is left takes
// nothing: its waits wait for room first, within their limits, so that no
// take of a token holder is ever off the record.
ObjectResult HoldTakerToken(const char* name);
void LetGoOfTakerToken();
// The channel's creator makes room beside the object `name` for the
// records of takers past what that object holds, before it holds its own
// token, and closes it when done. Nothing to make where records need no
// room (POSIX).
ObjectResult CreateTakerRoom(const char* name);
void CloseTakerRoom(const char* name);

// The object given to HoldTakerToken has this room for the platform's own
// records of takers, past what its creator keeps at its start (Win32 keeps
// its records of takers there; POSIX needs no bytes for its locks).
constexpr std::uint32_t kTakerAreaOffset = 1024;
constexpr std::uint32_t kTakerAreaSize = 3072;
constexpr std::uint32_t kTakerObjectSize = kTakerAreaOffset + kTakerAreaSize;

// What a look at a semaphore's taker found.
enum class TakerState {
  Free,     // the count is not 0
  Live,     // taken by a process that holds its token (this one included)
  Ended,    // taken by a process that holds its token no more
  Unknown,  // taken, and who took it cannot be told
};
// A look that changes nothing. *take names the take seen, for the give-back.
// Looking needs a token of this process's own (HoldTakerToken).
TakerState LookAtTaker(ObjectHandle semaphore, std::uint32_t* take);
// Gives the count back for `take` when nothing changed since the look that
// saw it ended: Ok, or Busy changing nothing (another take came, or the
// count was given back meanwhile). One atomic step: a live process that
// took the count after the look keeps it.
ObjectResult GiveBackForEndedTaker(ObjectHandle semaphore, std::uint32_t take);

// Where the platform keeps the object `name` as a file, for looks from
// outside the channel (tests, the soak): "/dev/shm/A3146.1000" on POSIX.
// False where objects are no files (Win32).
bool ObjectFilePath(const char* name, char* path, std::size_t size);
// Whether what stands at the object `name`'s file (a link, a FIFO, a file
// of the wrong mode) is this user's own, so that the user can remove it
// without anyone's help. False where nothing is there, and on Win32.
bool ObjectFileIsOwn(const char* name);

// A claim on a name that one live process at a time can hold, for as long as
// it runs: the server's claim on its channel. The kernel lets go of it when
// the holder ends, however it ends, so a killed holder leaves nothing in the
// way of the next one. Clients never take it.
//
// Takes the claim on the object `name` names (creating the object, empty,
// where there is none yet): Ok, Busy when another live process holds it, or
// Failed (as for another user's object).
ObjectResult ClaimObject(const char* name, ObjectHandle* claim);
ObjectResult LetGoOfClaim(ObjectHandle claim);
// Whether a live process holds the claim on `name`, taking nothing and
// creating nothing: Ok when one does, NotFound when none does (or no object
// has the name), Failed when it cannot be told.
ObjectResult LookForClaim(const char* name);
// The same look for the object that `mapping`, opened by OpenSharedMemory,
// refers to, as cheap as the open itself. Where objects go with their last
// handle and clients hold theirs for one call only (Win32), a mapping that
// opened is the creator's, alive: this is then always Ok.
ObjectResult LookForClaimOn(ObjectHandle mapping);

// Called by the creator when it is done: where names outlive their handles
// (POSIX), the name is removed so that later opens fail as on Win32 once the
// last handle closes. A no-op where the kernel does this by itself.
void RetireObjectName(const char* name);

}  // namespace platform
