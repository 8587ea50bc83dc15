// Named kernel objects shared between processes: a shared-memory block and
// counting semaphores with a maximum count. One implementation per platform
// (win32/, posix/); nothing outside platform/ sees a platform header.
#pragma once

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
  Failed,     // any other failure
};

// Shared memory. Create returns the existing object when the name is taken.
ObjectResult CreateSharedMemory(const char* name, std::uint32_t size, ObjectHandle* mapping);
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
// usually comes within microseconds. Elsewhere the plain wait.
ObjectResult WaitNamedSemaphoreSpinning(ObjectHandle semaphore, std::uint32_t timeoutMs,
                                        std::uint32_t spinUs);
ObjectResult CloseNamedSemaphore(ObjectHandle semaphore);

// Recovery of a count that a process took and can no longer give back.
// LookForEndedTaker: Ok when the semaphore's count is 0 and the process that
// took its last count has ended (a stopped or live one, and the caller,
// count as alive); *take then names that take, the same at two looks while
// nothing else takes. NotFound otherwise.
// GiveBackForEndedTaker gives the count back for take `take` when no other
// take came since and its taker has still ended: Ok, or Busy changing
// nothing.
// Where the kernel does not record takers (Win32), the look always gives
// NotFound and nothing is ever given back.
ObjectResult LookForEndedTaker(ObjectHandle semaphore, std::uint32_t* take);
ObjectResult GiveBackForEndedTaker(ObjectHandle semaphore, std::uint32_t take);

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
