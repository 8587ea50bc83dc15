// Whether anything changed under the named objects' folder since a mark.
//
// The kernel queues a note on an inotify descriptor for every name made,
// removed or renamed in the folder and for every change of an object's
// owner, mode or size there, and for every close of a descriptor opened for
// writing (a server's claim goes with one). While none has come since the
// kept mappings' names were last looked at one by one, those names still
// name the same objects with the same owner and mode, and a claim then seen
// held is held still: one read of the queue stands for a stat of every name
// and the look at the claim. Other programs' objects in the folder only send
// the next open the long way. Part of the kept mappings (kept_mappings.cpp).
#pragma once

namespace platform {
namespace watch {

// True when no change came since the last Mark(); false when one came, or
// when nothing can be told (no watch could be set: too many watches of this
// user, an old kernel). Each false empties the queue.
bool Quiet();

// Sets the mark: called just before every name is looked at one by one, so
// that a change during those looks shows at the next Quiet().
void Mark();

}  // namespace watch
}  // namespace platform
