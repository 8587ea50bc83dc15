// The inotify watch on /dev/shm that tells the kept mappings whether a name
// may have changed (folder_watch.h).
#include "platform/posix/folder_watch.h"

#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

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

class Watch {
 public:
  Watch() {
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ >= 0 && inotify_add_watch(fd_, "/dev/shm", kChanges) < 0) {
      close(fd_);
      fd_ = -1;
    }
  }
  ~Watch() {
    if (fd_ >= 0) close(fd_);
  }

  bool Quiet() {
    if (fd_ < 0 || !marked_) return false;
    if (!Drained()) {
      marked_ = false;
      return false;
    }
    return true;
  }

  void Mark() {
    if (fd_ < 0) return;
    Drained();
    marked_ = true;
  }

 private:
  // Reads the whole queue; true when it was empty. An empty queue is told by
  // its byte count, a lighter call than a read that finds nothing.
  bool Drained() {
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

  int fd_ = -1;
  bool marked_ = false;
};

Watch& TheWatch() {
  static Watch watch;
  return watch;
}

}  // namespace

bool Quiet() { return TheWatch().Quiet(); }

void Mark() { TheWatch().Mark(); }

}  // namespace watch
}  // namespace platform
