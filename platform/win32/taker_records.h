// Records of takers on Win32, kept by this process's named semaphores
// (named_semaphores.cpp) in the room of the session object that its taker
// token holds (taker_tokens.cpp), for the server's looks. A Win32 semaphore
// does not say who took it: each take and release of a process that holds
// a token is written down beside it. Part of the Win32 named objects, used
// by platform/win32/ alone.
#pragma once

#include <windows.h>

#include <cstdint>

namespace platform {
namespace takers {

// The semaphore `semaphore` was opened (or created) under `name`, or is
// closed: records name semaphores by name, the same in every process.
void NoteOpened(HANDLE semaphore, const char* name);
void NoteClosed(HANDLE semaphore);

// Around a take. NoteWanting, before the wait, marks this process as
// wanting the semaphore and says where (nothing where this process records
// nothing); NoteWaited, after it, as holding it or as wanting it no more.
struct Note {
  std::uint32_t* entry = nullptr;
  std::uint32_t* generation = nullptr;
};
Note NoteWanting(HANDLE semaphore);
void NoteWaited(const Note& note, bool taken);

// Around a release. NoteReleasing, before it: the count that the release
// makes is a new generation of the semaphore's, so that a record of a count
// taken before (one a post consumed) counts no more, and this process is
// on record as releasing it; NoteReleased, after it, as neither.
Note NoteReleasing(HANDLE semaphore);
void NoteReleased(const Note& note);

}  // namespace takers
}  // namespace platform
