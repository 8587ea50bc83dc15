// A descriptor's readiness told by a read of memory instead of a system call.
//
// A multishot poll of the descriptor sits in an io_uring of its own. Every
// wake of the descriptor's waiters (an inotify note queued, say) then leaves
// a mark in the ring's shared memory before the waker's system call returns:
// the "task work pending" flag, which the kernel raises at once while it
// defers the work itself until this thread asks for completions (so the
// thread is never woken or interrupted for it), or a completion left from
// such work. So a look at two words tells whether anything came since the
// last Reap(), with no call into the kernel.
//
// Only the thread that armed the ring may use it (the kernel takes one
// issuer) and trust that look. Kernels older than 6.1, or where io_uring is
// switched off (a sysctl, a container's seccomp filter), give no ring:
// Arm() fails and the caller asks the descriptor itself. Part of the
// folder watch.
#pragma once

#include <pthread.h>

#include <cstddef>

namespace platform {
namespace ring {

class PollRing {
 public:
  PollRing() = default;
  PollRing(const PollRing&) = delete;
  PollRing& operator=(const PollRing&) = delete;
  ~PollRing();

  // Sets up the ring and its poll of `fd` (for reading) from this thread.
  // False when the kernel gives no such ring; nothing is then held.
  bool Arm(int fd);

  // Armed, and by the calling thread: Untouched() may be trusted.
  bool ArmedHere() const { return armed_ && pthread_equal(armedBy_, pthread_self()); }

  // No wake of the descriptor since the last Reap() (or Arm()). Memory reads
  // only; trust it only where ArmedHere().
  bool Untouched() const;

  // Takes in what came, and arms the poll again when the kernel ended it (a
  // full completion queue ends a multishot poll). Call it before the caller
  // empties the descriptor, so that a wake after that empties shows. False
  // when the ring can no longer be trusted: it is then let go of.
  bool Reap();

  // Lets go of the ring, its poll with it.
  void Disarm();

 private:
  bool MapRings(int ringFd, const void* params);
  bool SubmitPoll();

  bool armed_ = false;
  pthread_t armedBy_{};
  int ringFd_ = -1;
  int polled_ = -1;
  void* sqRing_ = nullptr;
  std::size_t sqRingLength_ = 0;
  void* cqRing_ = nullptr;  // the same mapping as sqRing_ where the kernel maps both as one
  std::size_t cqRingLength_ = 0;
  void* sqes_ = nullptr;
  std::size_t sqesLength_ = 0;
  // Words of the rings (the kernel's offsets, in the mappings above).
  unsigned* sqTail_ = nullptr;
  unsigned* sqMask_ = nullptr;
  unsigned* sqArray_ = nullptr;
  unsigned* sqFlags_ = nullptr;
  unsigned* cqHead_ = nullptr;
  unsigned* cqTail_ = nullptr;
  unsigned* cqMask_ = nullptr;
  void* cqes_ = nullptr;
};

}  // namespace ring
}  // namespace platform
