// Mappings of named objects that an opener keeps from one open to the next.
//
// A process that opens the same objects again and again (the extension does
// once per MATLAB call) then pays one stat per name instead of an open, a map
// and an unmap. A mapping of shared memory also keeps the descriptor it was
// mapped from, so that a look at the block's locks (the server's claim)
// costs no open; semaphores keep none. A kept mapping is used only while its name still names the
// very object that was mapped (same device, inode and change time, so a
// chmod, chown or truncation counts as another object) and that object is
// still ours alone (owner, mode 0600) and of the size it had. Everything else
// goes the long way, through a fresh open with all its checks.
//
// Kept mappings are released when their name is found gone or naming another
// object, when their slot is needed for another name, and when this code is
// unloaded (a static destructor, run at exit or at dlclose of a module); a
// forked child lets go of every one its parent kept as it starts. At
// most kKeptSlots are kept; the table never allocates. Part of the POSIX
// named objects, used by platform/posix/ alone.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>

#include "platform/object_handle.h"

namespace platform {
namespace kept {

constexpr int kKeptSlots = 12;  // the six objects of two channels

// A kept mapping of the object `name` names now, with one more user, or
// nullptr when there is none that may be used. `length` is the whole object.
void* Acquire(const char* name, std::size_t* length);

// Maps the whole object that fd, opened on `name`, refers to, and keeps the
// mapping with one user; `opened` is fstat of fd. With keepDescriptor the
// table takes fd over (closed when the mapping is let go); otherwise fd
// stays the caller's. nullptr when it cannot be kept (another name has it
// now, the mode is not 0600, the table is full of mappings in use...): fd is
// then the caller's, to map itself as without keeping.
void* MapAndKeep(const char* name, int fd, const struct stat& opened, bool keepDescriptor,
                 std::size_t* length);

// The object's length when `view` is a kept mapping, else 0.
std::size_t LengthOf(const void* view);

// The descriptor kept with a kept mapping, or -1 (none kept, or no kept view).
int DescriptorOf(const void* view);

// The descriptor kept with the mapping of `name` now in use, and the serial
// number of that keeping (never 0, never given twice), so that a lock put on
// the descriptor can be known again at a later open while it is the same one.
// False when no mapping of that name is in use or it kept no descriptor.
bool DescriptorNamed(const char* name, int* fd, std::uint64_t* serial);

// Whether the claim on the kept object `view` was seen held since the watch's
// mark, with nothing changed under the folder since (folder_watch.h): then it
// is held still, and the look at it is spared. Otherwise *mark is the
// watch's mark before the look, for NoteClaimHeld to record with a look that
// found it held.
bool ClaimStillHeld(const void* view, std::uint64_t* mark);
void NoteClaimHeld(const void* view, std::uint64_t mark);

// One user less; false when `view` is not a kept mapping. The mapping stays
// kept for the next open.
bool Release(const void* view);

// Lets go of every mapping not in use whose name is gone or names another
// object now: called when an open finds no object, as after the server's end.
void DropStale();

// An opener's view of an existing object: kept from an earlier open while
// its name still names the same object, or mapped whole now and kept (with
// its descriptor where keepDescriptor). When it cannot be kept, *view stays
// null and *fd is the object, opened, for the caller to map as a creator does.
ObjectResult OpenForKeeping(const char* name, std::uint32_t size, bool keepDescriptor, void** view,
                            std::size_t* length, int* fd);

}  // namespace kept
}  // namespace platform
