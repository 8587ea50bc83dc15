// Takers of semaphore counts, told ended by the kernel's word. One
// implementation per platform (posix/taker_tokens.cpp,
// win32/taker_tokens.cpp); the room that records need is taker_room.h.
#pragma once

#include <cstdint>

#include "platform/object_handle.h"

namespace platform {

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

}  // namespace platform
