// The io_uring behind the poll ring (poll_ring.h), set up with the system
// calls themselves: the C library has no wrappers for them, and the few
// steps needed here need no library beside the kernel's own header.
#include "platform/posix/poll_ring.h"

#include <linux/io_uring.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

// The flags and marks of later kernels than some build machines' headers
// know (5.13 to 6.1); a kernel that lacks them refuses the setup.
#ifndef IORING_POLL_ADD_MULTI
#define IORING_POLL_ADD_MULTI (1U << 0)
#endif
#ifndef IORING_CQE_F_MORE
#define IORING_CQE_F_MORE (1U << 1)
#endif
#ifndef IORING_SETUP_TASKRUN_FLAG
#define IORING_SETUP_TASKRUN_FLAG (1U << 9)
#endif
#ifndef IORING_SETUP_SINGLE_ISSUER
#define IORING_SETUP_SINGLE_ISSUER (1U << 12)
#endif
#ifndef IORING_SETUP_DEFER_TASKRUN
#define IORING_SETUP_DEFER_TASKRUN (1U << 13)
#endif
#ifndef IORING_SQ_TASKRUN
#define IORING_SQ_TASKRUN (1U << 2)
#endif

namespace platform {
namespace ring {
namespace {

// One poll in flight; its completions are taken in before the queue fills,
// and a full queue only ends the poll, which Reap() arms again.
constexpr unsigned kEntries = 4;
constexpr std::uint64_t kPollTag = 1;

int Setup(unsigned entries, io_uring_params* params) {
  return static_cast<int>(syscall(__NR_io_uring_setup, entries, params));
}

int Enter(int ringFd, unsigned toSubmit, unsigned flags) {
  for (;;) {
    const long done = syscall(__NR_io_uring_enter, ringFd, toSubmit, 0u, flags, nullptr, 0ul);
    if (done >= 0 || errno != EINTR) return static_cast<int>(done);
  }
}

unsigned* WordAt(void* base, unsigned offset) {
  return reinterpret_cast<unsigned*>(static_cast<char*>(base) + offset);
}

unsigned LoadAcquire(const unsigned* word) { return __atomic_load_n(word, __ATOMIC_ACQUIRE); }
void StoreRelease(unsigned* word, unsigned value) {
  __atomic_store_n(word, value, __ATOMIC_RELEASE);
}

}  // namespace

PollRing::~PollRing() { Disarm(); }

bool PollRing::Arm(int fd) {
  Disarm();
  io_uring_params params;
  std::memset(&params, 0, sizeof(params));
  // Deferred: a wake raises the flag and leaves the work until this thread
  // asks for it (Reap), so that the host program's thread is never woken
  // or interrupted for it; one issuer, this thread.
  params.flags =
      IORING_SETUP_DEFER_TASKRUN | IORING_SETUP_SINGLE_ISSUER | IORING_SETUP_TASKRUN_FLAG;
  const int ringFd = Setup(kEntries, &params);
  if (ringFd < 0) return false;
  if (!MapRings(ringFd, &params)) {
    close(ringFd);
    Disarm();
    return false;
  }
  ringFd_ = ringFd;
  polled_ = fd;
  armedBy_ = pthread_self();
  if (!SubmitPoll()) {
    Disarm();
    return false;
  }
  armed_ = true;
  return true;
}

bool PollRing::MapRings(int ringFd, const void* rawParams) {
  const auto& params = *static_cast<const io_uring_params*>(rawParams);
  sqRingLength_ = params.sq_off.array + params.sq_entries * sizeof(unsigned);
  cqRingLength_ = params.cq_off.cqes + params.cq_entries * sizeof(io_uring_cqe);
  const bool oneMapping = (params.features & IORING_FEAT_SINGLE_MMAP) != 0;
  if (oneMapping) {
    if (cqRingLength_ > sqRingLength_) sqRingLength_ = cqRingLength_;
    cqRingLength_ = 0;
  }
  void* sq = mmap(nullptr, sqRingLength_, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE,
                  ringFd, IORING_OFF_SQ_RING);
  if (sq == MAP_FAILED) return false;
  sqRing_ = sq;
  if (oneMapping) {
    cqRing_ = sq;
  } else {
    void* cq = mmap(nullptr, cqRingLength_, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE,
                    ringFd, IORING_OFF_CQ_RING);
    if (cq == MAP_FAILED) return false;
    cqRing_ = cq;
  }
  sqesLength_ = params.sq_entries * sizeof(io_uring_sqe);
  void* sqes = mmap(nullptr, sqesLength_, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE,
                    ringFd, IORING_OFF_SQES);
  if (sqes == MAP_FAILED) return false;
  sqes_ = sqes;
  sqTail_ = WordAt(sqRing_, params.sq_off.tail);
  sqMask_ = WordAt(sqRing_, params.sq_off.ring_mask);
  sqArray_ = WordAt(sqRing_, params.sq_off.array);
  sqFlags_ = WordAt(sqRing_, params.sq_off.flags);
  cqHead_ = WordAt(cqRing_, params.cq_off.head);
  cqTail_ = WordAt(cqRing_, params.cq_off.tail);
  cqMask_ = WordAt(cqRing_, params.cq_off.ring_mask);
  cqes_ = static_cast<char*>(cqRing_) + params.cq_off.cqes;
  return true;
}

bool PollRing::SubmitPoll() {
  const unsigned tail = *sqTail_;
  const unsigned index = tail & *sqMask_;
  io_uring_sqe* sqe = static_cast<io_uring_sqe*>(sqes_) + index;
  std::memset(sqe, 0, sizeof(*sqe));
  sqe->opcode = IORING_OP_POLL_ADD;
  sqe->fd = polled_;
  sqe->poll32_events = POLLIN;
  sqe->len = IORING_POLL_ADD_MULTI;
  sqe->user_data = kPollTag;
  sqArray_[index] = index;
  StoreRelease(sqTail_, tail + 1);
  return Enter(ringFd_, 1, 0) == 1;
}

bool PollRing::Untouched() const {
  if (LoadAcquire(sqFlags_) & (IORING_SQ_TASKRUN | IORING_SQ_CQ_OVERFLOW)) return false;
  return LoadAcquire(cqTail_) == *cqHead_;
}

bool PollRing::Reap() {
  if (!armed_) return false;
  // Asking for completions runs the deferred work, which posts them. Any
  // left in an overflow still show at the next look, which reaps again.
  if (Enter(ringFd_, 0, IORING_ENTER_GETEVENTS) < 0) {
    Disarm();
    return false;
  }
  bool pollEnded = false;
  unsigned head = *cqHead_;
  const unsigned tail = LoadAcquire(cqTail_);
  for (; head != tail; ++head) {
    const io_uring_cqe& cqe = static_cast<const io_uring_cqe*>(cqes_)[head & *cqMask_];
    if (cqe.user_data == kPollTag && !(cqe.flags & IORING_CQE_F_MORE)) pollEnded = true;
  }
  StoreRelease(cqHead_, head);
  if (pollEnded && !SubmitPoll()) {
    Disarm();
    return false;
  }
  return true;
}

void PollRing::Disarm() {
  armed_ = false;
  if (sqes_) munmap(sqes_, sqesLength_);
  if (cqRing_ && cqRing_ != sqRing_) munmap(cqRing_, cqRingLength_);
  if (sqRing_) munmap(sqRing_, sqRingLength_);
  sqes_ = sqRing_ = cqRing_ = nullptr;
  // Closing the ring ends the poll in it.
  if (ringFd_ >= 0) close(ringFd_);
  ringFd_ = -1;
  polled_ = -1;
}

}  // namespace ring
}  // namespace platform
