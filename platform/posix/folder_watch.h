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
//
// Where the kernel offers it, the queue is watched through a poll ring
// (poll_ring.h), so that a quiet queue is told by a read of memory; else by
// the queue's byte count, one system call.
#pragma once

#include "platform/posix/poll_ring.h"

namespace platform {
namespace watch {

// How a watch tells that its queue is empty.
enum class Means {
  kNone,         // no watch could be set: never quiet
  kQueueCount,   // the queue's byte count, a system call per look
  kPollRing,     // the poll ring, a read of memory per look
};

// A watch of folders; the functions below use one on /dev/shm, to which
// the folders of the objects kept are added (the user's runtime folder),
// and which a forked child lets go of as it starts (ForgetInherited).
class FolderWatch {
 public:
  // mayUseRing false keeps to the queue's byte count (for tests of both).
  FolderWatch(const char* folder, bool mayUseRing);
  ~FolderWatch();
  FolderWatch(const FolderWatch&) = delete;
  FolderWatch& operator=(const FolderWatch&) = delete;

  bool Quiet();
  void Mark();
  // Watches `folder` as well (the same queue): false when the watch is set
  // and cannot take it in, so that Quiet() says nothing of that folder.
  bool Include(const char* folder);
  // A forked child's copy: its inotify instance and ring are its parent's
  // (a read by one would take the other's notes), so both are let go of
  // and the watch is set up anew at the next look, on its first folder;
  // the others come again as the child keeps their objects anew.
  void ForgetInherited();
  // How the last look was made (the ring is armed at the first look after
  // a mark, so that a process that opens once never sets it up).
  Means means() const;

 private:
  bool Drained();
  void ArmRingOnce();
  void Open();

  char folder_[64] = {};
  bool reopen_ = false;
  int fd_ = -1;
  bool marked_ = false;
  bool mayUseRing_ = false;
  bool ringTried_ = false;
  ring::PollRing ring_;
};

// True when no change came since the last Mark(); false when one came, or
// when nothing can be told (no watch could be set: too many watches of this
// user, an old kernel). Each false empties the queue.
bool Quiet();

// Sets the mark: called just before every name is looked at one by one, so
// that a change during those looks shows at the next Quiet().
void Mark();

// Takes the folder of the object file `path` into the watch, before a name
// there is looked at for keeping: true when Quiet() then tells of changes
// there too, or when it is never quiet (no watch could be set).
bool IncludeFolderOf(const char* path);

}  // namespace watch
}  // namespace platform
