// The inotify watch on /dev/shm, and the folders of the objects kept, that
// tells the kept mappings whether a name may have changed (folder_watch.h).
#include "platform/posix/folder_watch.h"

#include <pthread.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {
namespace watch {
namespace {

// Names made, removed or renamed, an object's owner, mode or size changed
// (IN_ATTRIB, IN_MODIFY), and a descriptor opened for writing closed
// (IN_CLOSE_WRITE), as every one of a server that ends is, its claim's with
// them. The folder's own end (IN_DELETE_SELF, IN_UNMOUNT, IN_IGNORED,
// IN_Q_OVERFLOW) comes whatever the mask, and counts too.
constexpr unsigned kChanges = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB |
                              IN_MODIFY | IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF;

}  // namespace

FolderWatch::FolderWatch(const char* folder, bool mayUseRing) : mayUseRing_(mayUseRing) {
  if (std::strlen(folder) < sizeof(folder_)) std::memcpy(folder_, folder, std::strlen(folder) + 1);
  Open();
}

void FolderWatch::Open() {
  reopen_ = false;
  if (folder_[0] == '\0') return;
  fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd_ >= 0 && inotify_add_watch(fd_, folder_, kChanges) < 0) {
    close(fd_);
    fd_ = -1;
  }
}

// No look since the fork saw the child's own notes: the first look after
// the new watch is set up finds no mark, and sends the opens the long way.
void FolderWatch::ForgetInherited() {
  ring_.Disarm();
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  marked_ = false;
  ringTried_ = false;
  reopen_ = true;
}

FolderWatch::~FolderWatch() {
  // The ring goes first: its poll refers to the queue.
  ring_.Disarm();
  if (fd_ >= 0) close(fd_);
}

bool FolderWatch::Quiet() {
  if (reopen_) Open();
  if (fd_ < 0 || !marked_) return false;
  if (ring_.ArmedHere()) {
    // Any note since the last reap left its mark in the ring.
    if (ring_.Untouched()) return true;
    ring_.Reap();
    Drained();
    marked_ = false;
    return false;
  }
  if (!Drained()) {
    marked_ = false;
    return false;
  }
  ArmRingOnce();
  return true;
}

void FolderWatch::Mark() {
  if (reopen_) Open();
  if (fd_ < 0) return;
  // Reaped before the queue is emptied: a note that comes between the two
  // is emptied with the rest but shows at the next look.
  if (ring_.ArmedHere() && !ring_.Untouched()) ring_.Reap();
  Drained();
  marked_ = true;
}

bool FolderWatch::Include(const char* folder) {
  if (reopen_) Open();
  return fd_ < 0 || inotify_add_watch(fd_, folder, kChanges) >= 0;
}

Means FolderWatch::means() const {
  if (fd_ < 0) return Means::kNone;
  return ring_.ArmedHere() ? Means::kPollRing : Means::kQueueCount;
}

// Reads the whole queue; true when it was empty. An empty queue is told by
// its byte count, a lighter call than a read that finds nothing.
bool FolderWatch::Drained() {
  int queued = 0;
  if (ioctl(fd_, FIONREAD, &queued) == 0 && queued == 0) return true;
  alignas(inotify_event) char notes[4096];
  bool empty = true;
  for (;;) {
    const ssize_t got = read(fd_, notes, sizeof(notes));
    if (got > 0) {
      empty = false;
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    // EAGAIN: empty now. Any other failure leaves nothing to trust.
    if (got < 0 && errno != EAGAIN) empty = false;
    return empty;
  }
}

// Armed just after a look found the queue empty since the mark: a note that
// comes from now on shows in the ring, and one already queued wakes the
// poll at once.
void FolderWatch::ArmRingOnce() {
  if (!mayUseRing_ || ringTried_) return;
  ringTried_ = true;
  ring_.Arm(fd_);
}

namespace {

FolderWatch* theWatch = nullptr;

void ForgetInChild() {
  if (theWatch) theWatch->ForgetInherited();
}

FolderWatch& TheWatch() {
  static FolderWatch watch("/dev/shm", true);
  static const bool registered = pthread_atfork(nullptr, nullptr, ForgetInChild) == 0;
  (void)registered;
  theWatch = &watch;
  return watch;
}

}  // namespace

bool Quiet() { return TheWatch().Quiet(); }

void Mark() { TheWatch().Mark(); }

// A folder watched already is the same watch again: no note, one call.
bool IncludeFolderOf(const char* path) {
  char folder[128];
  const char* slash = std::strrchr(path, '/');
  const std::size_t length = slash ? static_cast<std::size_t>(slash - path) : 0;
  if (length == 0 || length >= sizeof(folder)) return false;
  std::memcpy(folder, path, length);
  folder[length] = '\0';
  return TheWatch().Include(folder);
}

}  // namespace watch
}  // namespace platform
