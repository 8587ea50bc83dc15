// The table of mappings kept from one open to the next, each used again only
// while its name still names the same private object of this user.
#include "platform/posix/kept_mappings.h"

#include "platform/posix/folder_watch.h"
#include "platform/posix/object_files.h"

#include <pthread.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <mutex>

namespace platform {
namespace kept {
namespace {

// A mapping is kept only after a look at the object's file (object_files.h)
// found the object that the open gave. The looks are lstat: the opens
// follow no symbolic link, so a link is no object.
constexpr std::size_t kPathBuffer = files::kPathBuffer;
// Slots are kept under their object's path (KeyOf).
constexpr std::size_t kMaxName = kPathBuffer;
// Larger objects are not ours to hold on to; none of the channel's is.
constexpr off_t kMaxKeptSize = 64 * 1024;

// What makes an object the same one: a name given to another object, or a
// change of owner, mode or size, changes one of these.
struct Identity {
  dev_t device = 0;
  ino_t inode = 0;
  time_t changedSeconds = 0;
  long changedNanoseconds = 0;
  off_t size = 0;
};

Identity IdentityOf(const struct stat& info) {
  Identity identity;
  identity.device = info.st_dev;
  identity.inode = info.st_ino;
  identity.changedSeconds = info.st_ctim.tv_sec;
  identity.changedNanoseconds = info.st_ctim.tv_nsec;
  identity.size = info.st_size;
  return identity;
}

bool operator==(const Identity& a, const Identity& b) {
  return a.device == b.device && a.inode == b.inode && a.changedSeconds == b.changedSeconds &&
         a.changedNanoseconds == b.changedNanoseconds && a.size == b.size;
}

// Ours alone, exactly as created: anything else takes the long way, whose
// checks then decide.
bool Trusted(const struct stat& info, uid_t us) {
  return S_ISREG(info.st_mode) && info.st_uid == us && (info.st_mode & 0777) == 0600;
}

bool PathOf(const char* name, char (&path)[kPathBuffer]) {
  return std::strlen(name) < kMaxName && files::PathOf(name, path);
}

// The name a slot is kept under: the object's path, so that a placed name
// and a plain one that stands for the same object share one slot. A placed
// name is its path already: no call into the system for it.
const char* KeyOf(const char* name, char (&path)[kPathBuffer]) {
  if (name[0] == '/') return name;
  return files::PathOf(name, path) ? path : nullptr;
}

struct Slot {
  char name[kMaxName] = {};
  Identity identity;
  void* view = nullptr;  // nullptr: the slot is free
  std::size_t length = 0;
  int fd = -1;
  uid_t owner = 0;  // this process's user when it was kept
  int users = 0;
  std::uint64_t lastUse = 0;
  std::uint64_t lookedAt = 0;  // the watch's mark of its last look by name
  std::uint64_t serial = 0;    // which keeping this is
  std::uint64_t claimSeenAt = 0;  // the mark of the last look that found its claim held
};

// The coarse clock: read from memory, with no call into the kernel, and
// fine enough for the bound below.
std::int64_t NowUs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  return now.tv_sec * 1000000LL + now.tv_nsec / 1000;
}

// One open of a channel takes every name in a few microseconds; a look at
// the watch made when it began stands for all of them, but not for an open
// that begins while another one of the process has been open for longer.
constexpr std::int64_t kLookLastsUs = 1000;

class Table {
 public:
  ~Table() {
    // Unloaded: no code of ours can still hold a mapping in use, and one
    // in use at a process's exit goes with the process.
    for (Slot& slot : slots_) {
      if (slot.view && slot.users == 0) Drop(slot);
    }
  }

  void* Acquire(const char* given, std::size_t* length) {
    char resolved[kPathBuffer];
    const char* name = KeyOf(given, resolved);
    if (!name) return nullptr;
    std::lock_guard<std::mutex> hold(mutex_);
    if (Slot* quiet = QuietSlotNamed(name)) {
      ++quiet->users;
      quiet->lastUse = ++clock_;
      *length = quiet->length;
      return quiet->view;
    }
    char path[kPathBuffer];
    if (!PathOf(name, path)) return nullptr;
    bool looked = false, present = false, stale = false;
    struct stat named;
    Slot* hit = nullptr;
    for (Slot& slot : slots_) {
      if (!slot.view || std::strcmp(slot.name, name) != 0) continue;
      if (!looked) {
        present = lstat(path, &named) == 0;
        looked = true;
      }
      // The owner it was kept for: a chown or chmod since changes the
      // identity (its change time) as well. No geteuid() per look: a call
      // costs a stat per name, and the claim's look, and no more.
      if (present && Trusted(named, slot.owner) && IdentityOf(named) == slot.identity) {
        hit = &slot;
        slot.lookedAt = mark_;
      } else {
        stale = true;
      }
    }
    if (hit) {
      ++hit->users;
      hit->lastUse = ++clock_;
      *length = hit->length;
    }
    // A server that went or came back with new names: drop every mapping
    // of its old objects now, not one at a time.
    if (stale) DropStale(geteuid());
    return hit ? hit->view : nullptr;
  }

  void* MapAndKeep(const char* given, int fd, const struct stat& opened, bool keepDescriptor,
                   std::size_t* length) {
    ForgottenInForks();
    char resolved[kPathBuffer];
    const char* name = KeyOf(given, resolved);
    if (!name) return nullptr;
    char path[kPathBuffer];
    if (!PathOf(name, path)) return nullptr;
    const uid_t us = geteuid();
    if (!Trusted(opened, us) || opened.st_size <= 0 || opened.st_size > kMaxKeptSize) {
      return nullptr;
    }
    std::lock_guard<std::mutex> hold(mutex_);
    // The name must lead to the object opened, or a later stat of it would
    // vouch for another one. Looked at under the lock: the watch's mark
    // must not move between the look and its record.
    // The watch must also tell of changes in the object's folder, from
    // before the look on, or a quiet one would vouch for a stale name.
    struct stat named;
    if (!watch::IncludeFolderOf(path)) return nullptr;
    if (lstat(path, &named) != 0 || !(IdentityOf(named) == IdentityOf(opened))) return nullptr;
    Slot* slot = FreeOrLeastRecentlyUnused();
    if (!slot) return nullptr;
    const auto size = static_cast<std::size_t>(opened.st_size);
    void* view = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (view == MAP_FAILED) return nullptr;
    std::memcpy(slot->name, name, std::strlen(name) + 1);
    slot->identity = IdentityOf(opened);
    slot->owner = us;
    slot->view = view;
    slot->length = size;
    slot->fd = keepDescriptor ? fd : -1;
    slot->users = 1;
    slot->lastUse = ++clock_;
    slot->lookedAt = mark_;
    slot->serial = ++serials_;
    *length = size;
    return view;
  }

  std::size_t LengthOf(const void* view) {
    std::lock_guard<std::mutex> hold(mutex_);
    const Slot* slot = Find(view);
    return slot ? slot->length : 0;
  }

  int DescriptorOf(const void* view) {
    std::lock_guard<std::mutex> hold(mutex_);
    const Slot* slot = Find(view);
    return slot ? slot->fd : -1;
  }

  bool DescriptorNamed(const char* given, int* fd, std::uint64_t* serial) {
    char resolved[kPathBuffer];
    const char* name = KeyOf(given, resolved);
    if (!name) return false;
    std::lock_guard<std::mutex> hold(mutex_);
    for (const Slot& slot : slots_) {
      if (slot.view && slot.users > 0 && slot.fd >= 0 && std::strcmp(slot.name, name) == 0) {
        *fd = slot.fd;
        *serial = slot.serial;
        return true;
      }
    }
    return false;
  }

  bool ClaimStillHeld(const void* view, std::uint64_t* mark) {
    std::lock_guard<std::mutex> hold(mutex_);
    *mark = mark_;
    const Slot* slot = Find(view);
    return slot && quiet_ && slot->claimSeenAt == mark_ && LookHolds();
  }

  void NoteClaimHeld(const void* view, std::uint64_t mark) {
    std::lock_guard<std::mutex> hold(mutex_);
    if (Slot* slot = Find(view)) slot->claimSeenAt = mark;
  }

  void DropStale() {
    std::lock_guard<std::mutex> hold(mutex_);
    DropStale(geteuid());
  }

  bool Release(const void* view) {
    std::lock_guard<std::mutex> hold(mutex_);
    Slot* slot = Find(view);
    if (!slot) return false;
    if (slot->users > 0) --slot->users;
    return true;
  }

 private:
  // A forked child keeps nothing of its parent's table, at once, whether it
  // ever opens the channel or not: a descriptor it inherited shares its
  // parent's open file description, and with it the taker token locked on
  // it (taker_tokens.cpp), which would then outlive either of the two that
  // ended first. Registered with the first mapping kept: before that, there
  // is nothing for a fork to copy.
  static void ForgottenInForks() {
    static const bool registered =
        pthread_atfork(LockBeforeFork, UnlockAfterFork, ForgetInChild) == 0;
    (void)registered;
  }
  static void LockBeforeFork();
  static void UnlockAfterFork();
  static void ForgetInChild();

  // The child's one thread is the one that forked, in no call of ours: no
  // mapping is in use in the child, whatever its parent's other threads do.
  void ForgetAll() {
    for (Slot& slot : slots_) {
      if (slot.view) Drop(slot);
    }
    quiet_ = false;
  }

  // The kept slot of `name` when nothing changed under the folder since it
  // was last looked at by name (folder_watch.h): then its name still names
  // that object, and the stat of it is spared. Otherwise the watch is marked
  // anew, before the looks by name that follow, and nullptr says to look.
  Slot* QuietSlotNamed(const char* name) {
    // A look made when this open began still holds for its other names.
    if (!(quiet_ && LookHolds())) {
      quiet_ = watch::Quiet();
      lookedUs_ = NowUs();
      if (!quiet_) {
        watch::Mark();
        ++mark_;
      }
    }
    if (!quiet_) return nullptr;
    for (Slot& slot : slots_) {
      if (slot.view && slot.lookedAt == mark_ && std::strcmp(slot.name, name) == 0) return &slot;
    }
    return nullptr;
  }

  // The last look at the watch stands for this open too: made while some
  // mapping was in use (the open that made it goes on), and lately.
  bool LookHolds() const {
    bool inUse = false;
    for (const Slot& slot : slots_) inUse = inUse || (slot.view && slot.users > 0);
    return inUse && NowUs() - lookedUs_ < kLookLastsUs;
  }

  // Handles that are not kept views (file descriptors + 1, views mapped by
  // the caller) never equal a kept view, since no two live mappings share
  // an address and mmap never returns the low addresses.
  Slot* Find(const void* view) {
    if (!view) return nullptr;
    for (Slot& slot : slots_) {
      if (slot.view == view) return &slot;
    }
    return nullptr;
  }

  Slot* FreeOrLeastRecentlyUnused() {
    Slot* oldest = nullptr;
    for (Slot& slot : slots_) {
      if (!slot.view) return &slot;
      if (slot.users == 0 && (!oldest || slot.lastUse < oldest->lastUse)) oldest = &slot;
    }
    if (oldest) Drop(*oldest);
    return oldest;
  }

  void DropStale(uid_t us) {
    for (Slot& slot : slots_) {
      if (!slot.view || slot.users != 0) continue;
      char path[kPathBuffer];
      struct stat named;
      if (!PathOf(slot.name, path) || lstat(path, &named) != 0 || !Trusted(named, us) ||
          !(IdentityOf(named) == slot.identity)) {
        Drop(slot);
      }
    }
  }

  static void Drop(Slot& slot) {
    munmap(slot.view, slot.length);
    if (slot.fd >= 0) close(slot.fd);
    slot = Slot();
  }

  std::mutex mutex_;
  Slot slots_[kKeptSlots];
  std::uint64_t clock_ = 0;
  std::uint64_t serials_ = 0;
  std::uint64_t mark_ = 1;  // slots looked at before the watch's mark have 0 or less
  bool quiet_ = false;
  std::int64_t lookedUs_ = 0;
};

Table table;

// The table's lock is held across the fork, so that the child never gets it
// taken by a thread that the fork left behind.
void Table::LockBeforeFork() { table.mutex_.lock(); }
void Table::UnlockAfterFork() { table.mutex_.unlock(); }
void Table::ForgetInChild() {
  table.ForgetAll();
  table.mutex_.unlock();
}

}  // namespace

void* Acquire(const char* name, std::size_t* length) { return table.Acquire(name, length); }

void* MapAndKeep(const char* name, int fd, const struct stat& opened, bool keepDescriptor,
                 std::size_t* length) {
  return table.MapAndKeep(name, fd, opened, keepDescriptor, length);
}

std::size_t LengthOf(const void* view) { return table.LengthOf(view); }

int DescriptorOf(const void* view) { return table.DescriptorOf(view); }

bool DescriptorNamed(const char* name, int* fd, std::uint64_t* serial) {
  return table.DescriptorNamed(name, fd, serial);
}

bool ClaimStillHeld(const void* view, std::uint64_t* mark) {
  return table.ClaimStillHeld(view, mark);
}

void NoteClaimHeld(const void* view, std::uint64_t mark) { table.NoteClaimHeld(view, mark); }

bool Release(const void* view) { return table.Release(view); }

void DropStale() { table.DropStale(); }

ObjectResult OpenForKeeping(const char* name, std::uint32_t size, bool keepDescriptor, void** view,
                            std::size_t* length, int* fd) {
  *view = Acquire(name, length);
  if (*view) return ObjectResult::Ok;
  struct stat info;
  ObjectResult result = files::OpenExisting(name, size, fd, &info);
  // A name found gone lets go of whatever is kept of objects whose names went.
  if (result == ObjectResult::NotFound) DropStale();
  if (result != ObjectResult::Ok) return result;
  *view = MapAndKeep(name, *fd, info, keepDescriptor, length);
  if (*view) {
    if (!keepDescriptor) close(*fd);
    *fd = -1;
  }
  return ObjectResult::Ok;
}

}  // namespace kept
}  // namespace platform
