// POSIX named semaphores of our own. POSIX semaphores have no maximum
// count and do not tell who took them, so each semaphore is a small shared
// object: a futex word that holds the count together with the taker token
// (taker_tokens.h) of the process that took the last count, the maximum and
// a waiter count. A take writes count and token in one compare-and-swap, so
// there is no moment at which the count is taken and the taker unknown; a
// release clears the token with the count it raises. The looks at a
// semaphore's taker are taker_tokens.cpp's, through open_semaphores.h.
#include "platform/named_semaphores.h"

#include <linux/futex.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <mutex>

#include "platform/posix/kept_mappings.h"
#include "platform/posix/object_files.h"
#include "platform/posix/open_semaphores.h"
#include "platform/posix/spin_clock.h"
#include "platform/posix/taker_tokens.h"

namespace platform {
namespace {

constexpr std::uint32_t kStateNew = 0;
constexpr std::uint32_t kStateInitialising = 1;
constexpr std::uint32_t kStateReady = 2;
// How long a second creator waits for the first one to finish its set-up.
constexpr int kCreationWaitMs = 2000;
// A wakeful wait's nap: a processor idle for this long is still quick to
// wake (a shallow idle state; a hypervisor still polls for its virtual
// processor), where one idle for milliseconds takes tens of microseconds
// more; each nap's own wake costs a few microseconds of a core.
constexpr long kNapUs = 100;

using semaphores::CountOf;
using semaphores::kCountBits;
using semaphores::kCountMask;
using semaphores::TokenOf;

constexpr std::int32_t kLargestMaximum = static_cast<std::int32_t>(kCountMask);

struct SemaphoreState {
  std::uint32_t state;  // kStateNew, kStateInitialising, kStateReady
  std::uint32_t word;   // count | token << kCountBits
  std::int32_t maximum;
  std::uint32_t waiters;  // processes inside a futex wait on word
};

std::int64_t NowMs() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

void SleepMs(int ms) {
  struct timespec pause = {0, static_cast<long>(ms) * 1000000L};
  nanosleep(&pause, nullptr);
}

long Futex(std::uint32_t* word, int op, std::uint32_t value, const struct timespec* timeout) {
  return syscall(SYS_futex, word, op, value, timeout, nullptr, 0);
}

std::uint32_t Load(const std::uint32_t* word) { return __atomic_load_n(word, __ATOMIC_SEQ_CST); }

bool Swap(std::uint32_t* word, std::uint32_t* expected, std::uint32_t desired) {
  return __atomic_compare_exchange_n(word, expected, desired, false, __ATOMIC_SEQ_CST,
                                     __ATOMIC_SEQ_CST);
}

void WakeOne(SemaphoreState* state) {
  if (Load(&state->waiters) != 0) Futex(&state->word, FUTEX_WAKE, 1, nullptr);
}

// Sleeps while the word is `seen`, registered as a waiter so that a release
// wakes it; false on a failure other than a wake, a change or the time-out.
bool SleepAsWaiter(SemaphoreState* state, std::uint32_t seen, const struct timespec* timeout) {
  __atomic_add_fetch(&state->waiters, 1u, __ATOMIC_SEQ_CST);
  const long rc = Futex(&state->word, FUTEX_WAIT, seen, timeout);
  const int error = errno;
  __atomic_sub_fetch(&state->waiters, 1u, __ATOMIC_SEQ_CST);
  return rc == 0 || error == EAGAIN || error == EINTR || error == ETIMEDOUT;
}

// Takes a count where there is one, with this process's token. *seen is
// the word as it was when there was none, for the futex wait.
bool TryTake(SemaphoreState* state, std::uint32_t* seen) {
  const std::uint32_t token = tokens::Own();
  std::uint32_t word = Load(&state->word);
  while (CountOf(word) > 0) {
    if (Swap(&state->word, &word, (CountOf(word) - 1u) | (token << kCountBits))) return true;
  }
  *seen = word;
  return false;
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
  if (Swap(&state->state, &expected, kStateInitialising)) {
    __atomic_store_n(&state->word, static_cast<std::uint32_t>(initial), __ATOMIC_SEQ_CST);
    __atomic_store_n(&state->maximum, maximum, __ATOMIC_SEQ_CST);
    __atomic_store_n(&state->waiters, 0u, __ATOMIC_SEQ_CST);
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

// The semaphores open in this process (a kept view opened twice counts
// twice), for AnyTakenUnder. Past kTracked of them nothing can be told.
class OpenTable {
 public:
  void Add(SemaphoreState* state) {
    ForgottenInForks();
    std::lock_guard<std::mutex> hold(mutex_);
    Entry* free = nullptr;
    for (Entry& entry : entries_) {
      if (entry.state == state) {
        ++entry.opens;
        return;
      }
      if (!entry.state && !free) free = &entry;
    }
    if (!free) {
      ++untracked_;
      return;
    }
    free->state = state;
    free->opens = 1;
  }

  void Remove(SemaphoreState* state) {
    std::lock_guard<std::mutex> hold(mutex_);
    for (Entry& entry : entries_) {
      if (entry.state == state) {
        if (--entry.opens == 0) entry = Entry();
        return;
      }
    }
    if (untracked_ > 0) --untracked_;
  }

  bool AnyTakenUnder(std::uint32_t token) {
    std::lock_guard<std::mutex> hold(mutex_);
    if (untracked_ > 0) return true;
    for (const Entry& entry : entries_) {
      if (!entry.state) continue;
      const std::uint32_t word = Load(&entry.state->word);
      if (CountOf(word) == 0 && TokenOf(word) == token) return true;
    }
    return false;
  }

 private:
  // A forked child has none open: only the thread that forked goes on in
  // it, outside any call, and the views of its parent's kept table are let
  // go of there (kept_mappings.h).
  static void ForgottenInForks();

  static constexpr int kTracked = 32;
  friend void LockBeforeFork();
  friend void UnlockAfterFork();
  friend void ForgetInChild();
  struct Entry {
    SemaphoreState* state = nullptr;
    int opens = 0;
  };
  std::mutex mutex_;
  Entry entries_[kTracked];
  int untracked_ = 0;
};

OpenTable openSemaphores;

void LockBeforeFork() { openSemaphores.mutex_.lock(); }
void UnlockAfterFork() { openSemaphores.mutex_.unlock(); }
void ForgetInChild() {
  for (OpenTable::Entry& entry : openSemaphores.entries_) entry = OpenTable::Entry();
  openSemaphores.untracked_ = 0;
  openSemaphores.mutex_.unlock();
}

void OpenTable::ForgottenInForks() {
  static const bool registered =
      pthread_atfork(LockBeforeFork, UnlockAfterFork, ForgetInChild) == 0;
  (void)registered;
}

}  // namespace

namespace semaphores {

bool AnyTakenUnder(std::uint32_t token) { return openSemaphores.AnyTakenUnder(token); }

std::uint32_t WordOf(ObjectHandle semaphore) { return Load(&StateOf(semaphore)->word); }

// The word still being the one seen means no take and no release came
// since: the count goes to 1 only then.
bool GiveBackIfUnchanged(ObjectHandle semaphore, std::uint32_t take) {
  SemaphoreState* state = StateOf(semaphore);
  std::uint32_t expected = take;
  if (!Swap(&state->word, &expected, 1u)) return false;
  WakeOne(state);
  return true;
}

}  // namespace semaphores

ObjectResult CreateNamedSemaphore(const char* name, std::int32_t initial, std::int32_t maximum,
                                  ObjectHandle* semaphore) {
  *semaphore = nullptr;
  if (maximum < 1 || maximum > kLargestMaximum || initial < 0 || initial > maximum) {
    return ObjectResult::Failed;
  }
  int fd = -1;
  bool created = false;
  ObjectResult result = files::CreateOrOpen(name, sizeof(SemaphoreState), &fd, &created);
  if (result != ObjectResult::Ok) return result;
  SemaphoreState* state = nullptr;
  if (MapSemaphore(fd, &state) != ObjectResult::Ok) return ObjectResult::Failed;
  if (!InitialiseOrAwait(state, initial, maximum)) {
    munmap(state, sizeof(SemaphoreState));
    return ObjectResult::Failed;
  }
  openSemaphores.Add(state);
  *semaphore = state;
  return ObjectResult::Ok;
}

// An opener's semaphore is a kept view where it can be, as for the block.
ObjectResult OpenNamedSemaphore(const char* name, ObjectHandle* semaphore) {
  *semaphore = nullptr;
  void* view = nullptr;
  std::size_t length = 0;
  int fd = -1;
  ObjectResult result =
      kept::OpenForKeeping(name, sizeof(SemaphoreState), false, &view, &length, &fd);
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
    if (!kept::Release(state)) munmap(state, sizeof(SemaphoreState));
    return ObjectResult::NotFound;
  }
  openSemaphores.Add(state);
  *semaphore = state;
  return ObjectResult::Ok;
}

ObjectResult ReleaseNamedSemaphore(ObjectHandle semaphore) {
  SemaphoreState* state = StateOf(semaphore);
  const auto maximum = static_cast<std::uint32_t>(__atomic_load_n(&state->maximum,
                                                                  __ATOMIC_SEQ_CST));
  std::uint32_t word = Load(&state->word);
  do {
    if (CountOf(word) >= maximum) return ObjectResult::AtMaximum;
  } while (!Swap(&state->word, &word, CountOf(word) + 1u));
  // A waiter registers before it sleeps on a word with no count, so either
  // it sees the new word or we see it registered.
  WakeOne(state);
  return ObjectResult::Ok;
}

ObjectResult WaitNamedSemaphore(ObjectHandle semaphore, std::uint32_t timeoutMs) {
  SemaphoreState* state = StateOf(semaphore);
  const bool forever = (timeoutMs == kWaitForever);
  const std::int64_t deadline = forever ? 0 : NowMs() + timeoutMs;
  for (;;) {
    std::uint32_t seen = 0;
    if (TryTake(state, &seen)) return ObjectResult::Ok;
    struct timespec remaining = {0, 0};
    if (!forever) {
      std::int64_t left = deadline - NowMs();
      if (left <= 0) return ObjectResult::TimedOut;
      remaining.tv_sec = static_cast<time_t>(left / 1000);
      remaining.tv_nsec = static_cast<long>((left % 1000) * 1000000);
    }
    if (!SleepAsWaiter(state, seen, forever ? nullptr : &remaining)) return ObjectResult::Failed;
  }
}

ObjectResult WaitNamedSemaphoreSpinning(ObjectHandle semaphore, std::uint32_t timeoutMs,
                                        std::uint32_t spinUs, std::uint32_t wakefulUs) {
  SemaphoreState* state = StateOf(semaphore);
  const std::int64_t startUs = spin::NowNs() / 1000;
  for (;;) {
    std::uint32_t seen = 0;
    if (TryTake(state, &seen)) return ObjectResult::Ok;
    if (spin::NowNs() / 1000 - startUs >= spinUs) break;
    spin::Pause();
  }
  // Naps that a release ends at once.
  const std::int64_t wakefulEndUs = startUs + wakefulUs;
  const bool forever = (timeoutMs == kWaitForever);
  const std::int64_t endUs = startUs + static_cast<std::int64_t>(timeoutMs) * 1000;
  for (;;) {
    std::uint32_t seen = 0;
    if (TryTake(state, &seen)) return ObjectResult::Ok;
    const std::int64_t nowUs = spin::NowNs() / 1000;
    if (nowUs >= wakefulEndUs || (!forever && nowUs >= endUs)) break;
    const struct timespec nap = {0, kNapUs * 1000L};
    if (!SleepAsWaiter(state, seen, &nap)) return ObjectResult::Failed;
  }
  if (forever) return WaitNamedSemaphore(semaphore, kWaitForever);
  const std::int64_t leftUs = endUs - spin::NowNs() / 1000;
  return WaitNamedSemaphore(semaphore,
                            leftUs > 0 ? static_cast<std::uint32_t>((leftUs + 999) / 1000) : 0);
}

ObjectResult CloseNamedSemaphore(ObjectHandle semaphore) {
  openSemaphores.Remove(StateOf(semaphore));
  if (kept::Release(semaphore)) return ObjectResult::Ok;
  return munmap(semaphore, sizeof(SemaphoreState)) == 0 ? ObjectResult::Ok : ObjectResult::Failed;
}

}  // namespace platform
