// POSIX named objects on Linux.
//
// Shared memory is a shm_open object. POSIX named semaphores have no maximum
// count, so each semaphore is our own: a small shm object holding the count,
// the maximum and a waiter count, waited on with a process-shared futex.
// Every object is created with mode 0600 and is only used when it belongs to
// this user and no one else may open it.
//
// An opener keeps its mappings from one open to the next while each name
// still names the same object (kept_mappings.h); creators map their own.
//
// The server's claim is an open-file-description lock (F_OFD_SETLK) on its
// block object, held through a descriptor of its own for the whole run; the
// kernel drops it with that descriptor, however the process ends. Chosen over
// flock because F_OFD_GETLK tells whether a live holder exists without taking
// anything: with flock a look must take a shared lock, and a client's look
// could then make a starting server believe another one runs. And unlike a
// classic fcntl lock it is not lost when the process closes another
// descriptor of the same object (the block's own).
#include "platform/named_objects.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "platform/posix/kept_mappings.h"

namespace platform {
namespace {

constexpr int kNameBuffer = 64;
constexpr std::uint32_t kStateNew = 0;
constexpr std::uint32_t kStateInitialising = 1;
constexpr std::uint32_t kStateReady = 2;
// How long a second creator waits for the first one to finish its set-up.
constexpr int kCreationWaitMs = 2000;

struct SemaphoreState {
  std::uint32_t state;  // kStateNew, kStateInitialising, kStateReady
  std::int32_t count;   // futex word
  std::int32_t maximum;
  std::uint32_t waiters;  // processes inside a futex wait on count
  // Who took the last count, written right after each take: its pid, and a
  // number that changes with every take, so that two looks can tell that
  // they saw the same take. A taker that ends between its take and this
  // record leaves the one before it, which is never taken for dead unless
  // that process has ended too.
  std::int32_t takerPid;
  std::uint32_t takes;
};

bool ObjectPath(const char* name, char (&path)[kNameBuffer]) {
  int written = std::snprintf(path, sizeof(path), "/%s", name);
  return written > 0 && written < kNameBuffer;
}

// An object is trusted only when it is ours and closed to everyone else.
// Gives what fstat saw as well, from the same look.
bool IsPrivateToUs(int fd, struct stat* info) {
  if (fstat(fd, info) != 0) return false;
  return info->st_uid == geteuid() && (info->st_mode & 077) == 0;
}

std::int64_t ObjectSize(int fd) {
  struct stat info;
  if (fstat(fd, &info) != 0) return -1;
  return static_cast<std::int64_t>(info.st_size);
}

std::int64_t NowMs() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

void SleepMs(int ms) {
  struct timespec pause = {0, static_cast<long>(ms) * 1000000L};
  nanosleep(&pause, nullptr);
}

// Create-or-open: the result is an fd to an object of at least `size` bytes.
ObjectResult CreateOrOpenObject(const char* name, std::uint32_t size, int* fd) {
  char path[kNameBuffer];
  if (!ObjectPath(name, path)) return ObjectResult::Failed;
  for (int attempt = 0; attempt < 100; ++attempt) {
    int created = shm_open(path, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (created >= 0) {
      // The umask may have taken bits away; the mode is exactly 0600. A
      // size of 0 (a claim) leaves the size alone: an opener of the same
      // name may already have sized the block, and a truncation to 0 here
      // would take it away under a running server.
      if (fchmod(created, 0600) != 0 || (size > 0 && ftruncate(created, size) != 0)) {
        close(created);
        shm_unlink(path);
        return ObjectResult::Failed;
      }
      *fd = created;
      return ObjectResult::Ok;
    }
    if (errno != EEXIST) return ObjectResult::Failed;
    int existing = shm_open(path, O_RDWR | O_CLOEXEC, 0);
    if (existing < 0) {
      if (errno == ENOENT) continue;  // unlinked in between: create it anew
      return ObjectResult::Failed;
    }
    struct stat info;
    if (!IsPrivateToUs(existing, &info)) {
      close(existing);
      return ObjectResult::Failed;
    }
    // A creator racing us may not have sized it yet; both set the same size.
    if (info.st_size < size && ftruncate(existing, size) != 0) {
      close(existing);
      return ObjectResult::Failed;
    }
    *fd = existing;
    return ObjectResult::Ok;
  }
  return ObjectResult::Failed;
}

// Open-only: an fd to an object of at least `size` bytes, and fstat of it.
// A name found gone lets go of whatever is kept of objects whose names went.
ObjectResult OpenExistingObject(const char* name, std::uint32_t size, int* fd, struct stat* info) {
  char path[kNameBuffer];
  if (!ObjectPath(name, path)) return ObjectResult::Failed;
  int existing = shm_open(path, O_RDWR | O_CLOEXEC, 0);
  if (existing < 0 && errno == ENOENT) {
    kept::DropStale();
    return ObjectResult::NotFound;
  }
  if (existing < 0) return ObjectResult::Failed;
  if (!IsPrivateToUs(existing, info)) {
    close(existing);
    return ObjectResult::Failed;
  }
  // Still being created: it does not exist yet for an opener.
  if (info->st_size < size) {
    close(existing);
    return ObjectResult::NotFound;
  }
  *fd = existing;
  return ObjectResult::Ok;
}

// An opener's view of an existing object: kept from an earlier open while
// its name still names the same object, or mapped whole now and kept (with
// its descriptor where keepDescriptor). When it cannot be kept, *view stays
// null and *fd is the object, opened, for the caller to map as a creator does.
ObjectResult OpenForKeeping(const char* name, std::uint32_t size, bool keepDescriptor, void** view,
                            std::size_t* length, int* fd) {
  *view = kept::Acquire(name, length);
  if (*view) return ObjectResult::Ok;
  struct stat info;
  ObjectResult result = OpenExistingObject(name, size, fd, &info);
  if (result != ObjectResult::Ok) return result;
  *view = kept::MapAndKeep(name, *fd, info, keepDescriptor, length);
  if (*view) {
    if (!keepDescriptor) close(*fd);
    *fd = -1;
  }
  return ObjectResult::Ok;
}

int FdOf(ObjectHandle handle) {
  return static_cast<int>(reinterpret_cast<std::intptr_t>(handle) - 1);
}

ObjectHandle HandleOf(int fd) {
  return reinterpret_cast<ObjectHandle>(static_cast<std::intptr_t>(fd) + 1);
}

long Futex(void* word, int op, std::int32_t value, const struct timespec* timeout) {
  return syscall(SYS_futex, word, op, value, timeout, nullptr, 0);
}

std::uint32_t Load(const std::uint32_t* word) { return __atomic_load_n(word, __ATOMIC_SEQ_CST); }
std::int32_t Load(const std::int32_t* word) { return __atomic_load_n(word, __ATOMIC_SEQ_CST); }

void RecordTake(SemaphoreState* state) {
  __atomic_store_n(&state->takerPid, static_cast<std::int32_t>(getpid()), __ATOMIC_SEQ_CST);
  __atomic_add_fetch(&state->takes, 1u, __ATOMIC_SEQ_CST);
}

// Takes a count where there is one, recording the take.
bool TryTake(SemaphoreState* state) {
  std::int32_t count = Load(&state->count);
  while (count > 0) {
    if (__atomic_compare_exchange_n(&state->count, &count, count - 1, false, __ATOMIC_SEQ_CST,
                                    __ATOMIC_SEQ_CST)) {
      RecordTake(state);
      return true;
    }
  }
  return false;
}

// Only a process that no longer exists counts: a stopped one may go on.
bool HasEnded(std::int32_t pid) {
  if (pid <= 0 || pid == static_cast<std::int32_t>(getpid())) return false;
  return kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

SemaphoreState* StateOf(ObjectHandle handle) { return static_cast<SemaphoreState*>(handle); }

ObjectResult MapSemaphore(int fd, SemaphoreState** state) {
  void* address = mmap(nullptr, sizeof(SemaphoreState), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  close(fd);
  if (address == MAP_FAILED) return ObjectResult::Failed;
  *state = static_cast<SemaphoreState*>(address);
  return ObjectResult::Ok;
}

// The first process to claim a new semaphore sets it up; any other waits for it.
bool InitialiseOrAwait(SemaphoreState* state, std::int32_t initial, std::int32_t maximum) {
  std::uint32_t expected = kStateNew;
  if (__atomic_compare_exchange_n(&state->state, &expected, kStateInitialising, false,
                                  __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST)) {
    __atomic_store_n(&state->count, initial, __ATOMIC_SEQ_CST);
    __atomic_store_n(&state->maximum, maximum, __ATOMIC_SEQ_CST);
    __atomic_store_n(&state->waiters, 0u, __ATOMIC_SEQ_CST);
    __atomic_store_n(&state->takerPid, 0, __ATOMIC_SEQ_CST);
    __atomic_store_n(&state->takes, 0u, __ATOMIC_SEQ_CST);
    __atomic_store_n(&state->state, kStateReady, __ATOMIC_SEQ_CST);
    return true;
  }
  std::int64_t deadline = NowMs() + kCreationWaitMs;
  while (Load(&state->state) != kStateReady) {
    if (NowMs() > deadline) return false;
    SleepMs(1);
  }
  return true;
}

}  // namespace

ObjectResult CreateSharedMemory(const char* name, std::uint32_t size, ObjectHandle* mapping) {
  *mapping = nullptr;
  int fd = -1;
  ObjectResult result = CreateOrOpenObject(name, size, &fd);
  if (result == ObjectResult::Ok) *mapping = HandleOf(fd);
  return result;
}

// An opener's handle is a kept view where it can be (kept_mappings.h), an
// fd otherwise, as every creator's is.
ObjectResult OpenSharedMemory(const char* name, ObjectHandle* mapping) {
  *mapping = nullptr;
  void* view = nullptr;
  std::size_t length = 0;
  int fd = -1;
  // Any size will do for opening; the mapping checks that the block fits.
  ObjectResult result = OpenForKeeping(name, 1, true, &view, &length, &fd);
  if (result == ObjectResult::Ok) *mapping = view ? view : HandleOf(fd);
  return result;
}

ObjectResult MapSharedMemory(ObjectHandle mapping, std::uint32_t size, void** view) {
  *view = nullptr;
  if (const std::size_t keptLength = kept::LengthOf(mapping)) {
    if (keptLength < size) return ObjectResult::Failed;
    *view = mapping;
    return ObjectResult::Ok;
  }
  int fd = FdOf(mapping);
  // Touching pages past the object's end would raise SIGBUS.
  if (ObjectSize(fd) < size) return ObjectResult::Failed;
  void* address = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (address == MAP_FAILED) return ObjectResult::Failed;
  *view = address;
  return ObjectResult::Ok;
}

// A kept view stays mapped for the next open; its handle is released below.
ObjectResult UnmapSharedMemory(void* view, std::uint32_t size) {
  if (kept::LengthOf(view) != 0) return ObjectResult::Ok;
  return munmap(view, size) == 0 ? ObjectResult::Ok : ObjectResult::Failed;
}

ObjectResult CloseSharedMemory(ObjectHandle mapping) {
  if (kept::Release(mapping)) return ObjectResult::Ok;
  return close(FdOf(mapping)) == 0 ? ObjectResult::Ok : ObjectResult::Failed;
}

ObjectResult CreateNamedSemaphore(const char* name, std::int32_t initial, std::int32_t maximum,
                                  ObjectHandle* semaphore) {
  *semaphore = nullptr;
  if (maximum < 1 || initial < 0 || initial > maximum) return ObjectResult::Failed;
  int fd = -1;
  ObjectResult result = CreateOrOpenObject(name, sizeof(SemaphoreState), &fd);
  if (result != ObjectResult::Ok) return result;
  SemaphoreState* state = nullptr;
  if (MapSemaphore(fd, &state) != ObjectResult::Ok) return ObjectResult::Failed;
  if (!InitialiseOrAwait(state, initial, maximum)) {
    munmap(state, sizeof(SemaphoreState));
    return ObjectResult::Failed;
  }
  *semaphore = state;
  return ObjectResult::Ok;
}

// An opener's semaphore is a kept view where it can be, as for the block.
ObjectResult OpenNamedSemaphore(const char* name, ObjectHandle* semaphore) {
  *semaphore = nullptr;
  void* view = nullptr;
  std::size_t length = 0;
  int fd = -1;
  ObjectResult result = OpenForKeeping(name, sizeof(SemaphoreState), false, &view, &length, &fd);
  if (result != ObjectResult::Ok) return result;
  if (!view) {
    SemaphoreState* own = nullptr;
    if (MapSemaphore(fd, &own) != ObjectResult::Ok) return ObjectResult::Failed;
    view = own;
    length = sizeof(SemaphoreState);
  }
  SemaphoreState* state = StateOf(view);
  // Too small to be one (a kept view opened as a block), or still being set
  // up: no semaphore has that name yet.
  if (length < sizeof(SemaphoreState) || Load(&state->state) != kStateReady) {
    CloseNamedSemaphore(state);
    return ObjectResult::NotFound;
  }
  *semaphore = state;
  return ObjectResult::Ok;
}

ObjectResult ReleaseNamedSemaphore(ObjectHandle semaphore) {
  SemaphoreState* state = StateOf(semaphore);
  std::int32_t maximum = Load(&state->maximum);
  std::int32_t count = Load(&state->count);
  do {
    if (count >= maximum) return ObjectResult::AtMaximum;
  } while (!__atomic_compare_exchange_n(&state->count, &count, count + 1, false, __ATOMIC_SEQ_CST,
                                        __ATOMIC_SEQ_CST));
  // A waiter registers before it sleeps on count == 0, so either it sees the
  // new count or we see it registered.
  if (Load(&state->waiters) != 0) Futex(&state->count, FUTEX_WAKE, 1, nullptr);
  return ObjectResult::Ok;
}

ObjectResult WaitNamedSemaphore(ObjectHandle semaphore, std::uint32_t timeoutMs) {
  SemaphoreState* state = StateOf(semaphore);
  const bool forever = (timeoutMs == kWaitForever);
  const std::int64_t deadline = forever ? 0 : NowMs() + timeoutMs;
  for (;;) {
    if (TryTake(state)) return ObjectResult::Ok;
    struct timespec remaining = {0, 0};
    if (!forever) {
      std::int64_t left = deadline - NowMs();
      if (left <= 0) return ObjectResult::TimedOut;
      remaining.tv_sec = static_cast<time_t>(left / 1000);
      remaining.tv_nsec = static_cast<long>((left % 1000) * 1000000);
    }
    __atomic_add_fetch(&state->waiters, 1u, __ATOMIC_SEQ_CST);
    long rc = Futex(&state->count, FUTEX_WAIT, 0, forever ? nullptr : &remaining);
    int error = errno;
    __atomic_sub_fetch(&state->waiters, 1u, __ATOMIC_SEQ_CST);
    if (rc != 0 && error != EAGAIN && error != EINTR && error != ETIMEDOUT) {
      return ObjectResult::Failed;
    }
  }
}

ObjectResult WaitNamedSemaphoreSpinning(ObjectHandle semaphore, std::uint32_t timeoutMs,
                                        std::uint32_t spinUs) {
  SemaphoreState* state = StateOf(semaphore);
  timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  for (;;) {
    if (TryTake(state)) return ObjectResult::Ok;
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    const std::int64_t spentUs = (now.tv_sec - start.tv_sec) * 1000000LL +
                                 (now.tv_nsec - start.tv_nsec) / 1000;
    if (spentUs >= spinUs) break;
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }
  return WaitNamedSemaphore(semaphore, timeoutMs);
}

ObjectResult LookForEndedTaker(ObjectHandle semaphore, std::uint32_t* take) {
  SemaphoreState* state = StateOf(semaphore);
  const std::uint32_t before = Load(&state->takes);
  if (Load(&state->count) != 0) return ObjectResult::NotFound;
  const std::int32_t pid = Load(&state->takerPid);
  if (!HasEnded(pid)) return ObjectResult::NotFound;
  // A take between the two reads of the number may have left the pid of
  // the one before it: no verdict then.
  if (Load(&state->takes) != before || Load(&state->count) != 0) return ObjectResult::NotFound;
  *take = before;
  return ObjectResult::Ok;
}

ObjectResult GiveBackForEndedTaker(ObjectHandle semaphore, std::uint32_t take) {
  SemaphoreState* state = StateOf(semaphore);
  // Moving the take number on first makes two recoveries of one take give
  // back one count only; the count goes from 0 to 1 only where it is still
  // 0, so a count a live process took since is never given back.
  std::uint32_t expected = take;
  if (!__atomic_compare_exchange_n(&state->takes, &expected, take + 1u, false, __ATOMIC_SEQ_CST,
                                   __ATOMIC_SEQ_CST)) {
    return ObjectResult::Busy;
  }
  if (!HasEnded(Load(&state->takerPid))) return ObjectResult::Busy;
  std::int32_t count = 0;
  if (!__atomic_compare_exchange_n(&state->count, &count, 1, false, __ATOMIC_SEQ_CST,
                                   __ATOMIC_SEQ_CST)) {
    return ObjectResult::Busy;
  }
  if (Load(&state->waiters) != 0) Futex(&state->count, FUTEX_WAKE, 1, nullptr);
  return ObjectResult::Ok;
}

ObjectResult CloseNamedSemaphore(ObjectHandle semaphore) {
  if (kept::Release(semaphore)) return ObjectResult::Ok;
  return munmap(semaphore, sizeof(SemaphoreState)) == 0 ? ObjectResult::Ok : ObjectResult::Failed;
}

namespace {

struct flock WholeObject(short type) {
  struct flock lock = {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 0;  // to the end, however large
  lock.l_pid = 0;  // required for open-file-description locks
  return lock;
}

ObjectResult ClaimHeldOn(int fd) {
  struct flock probe = WholeObject(F_WRLCK);
  if (fcntl(fd, F_OFD_GETLK, &probe) != 0) return ObjectResult::Failed;
  return probe.l_type == F_UNLCK ? ObjectResult::NotFound : ObjectResult::Ok;
}

// Whether `path` names, now, the object fd refers to.
bool StillNamed(const char* path, int fd) {
  struct stat held, named;
  if (fstat(fd, &held) != 0) return false;
  int now = shm_open(path, O_RDONLY | O_CLOEXEC, 0);
  if (now < 0) return false;
  const bool same = fstat(now, &named) == 0 && named.st_dev == held.st_dev &&
                    named.st_ino == held.st_ino;
  close(now);
  return same;
}

}  // namespace

ObjectResult ClaimObject(const char* name, ObjectHandle* claim) {
  *claim = nullptr;
  char path[kNameBuffer];
  if (!ObjectPath(name, path)) return ObjectResult::Failed;
  for (int attempt = 0; attempt < 100; ++attempt) {
    int fd = -1;
    // Size 0 where it is new: openers take it for an object still being
    // created until the block is sized.
    ObjectResult opened = CreateOrOpenObject(name, 0, &fd);
    if (opened != ObjectResult::Ok) return opened;
    struct flock lock = WholeObject(F_WRLCK);
    if (fcntl(fd, F_OFD_SETLK, &lock) != 0) {
      const int error = errno;
      close(fd);
      return (error == EAGAIN || error == EACCES) ? ObjectResult::Busy : ObjectResult::Failed;
    }
    // A server that ends retires its names before it lets go of its claim,
    // so a claim won just then may be on an object whose name went: the
    // channel is the object the name names now.
    if (StillNamed(path, fd)) {
      *claim = HandleOf(fd);
      return ObjectResult::Ok;
    }
    close(fd);
  }
  return ObjectResult::Failed;
}

ObjectResult LetGoOfClaim(ObjectHandle claim) {
  return close(FdOf(claim)) == 0 ? ObjectResult::Ok : ObjectResult::Failed;
}

ObjectResult LookForClaim(const char* name) {
  char path[kNameBuffer];
  if (!ObjectPath(name, path)) return ObjectResult::Failed;
  int fd = shm_open(path, O_RDONLY | O_CLOEXEC, 0);
  if (fd < 0) return errno == ENOENT ? ObjectResult::NotFound : ObjectResult::Failed;
  const ObjectResult held = ClaimHeldOn(fd);
  close(fd);
  return held;
}

ObjectResult LookForClaimOn(ObjectHandle mapping) {
  const int keptFd = kept::DescriptorOf(mapping);
  return ClaimHeldOn(keptFd >= 0 ? keptFd : FdOf(mapping));
}

void RetireObjectName(const char* name) {
  char path[kNameBuffer];
  if (ObjectPath(name, path)) shm_unlink(path);
}

}  // namespace platform
