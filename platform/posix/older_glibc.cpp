// Our own versions of the few C library calls newer than GLIBC_2.17 that
// vantrix.mexa64 would otherwise need; built into that module only.
#include "platform/posix/older_glibc.h"

#include <fcntl.h>
#include <link.h>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace platform {
namespace older_glibc {
namespace {

static_assert(sizeof(pthread_once_t) == sizeof(int), "pthread_once_t is glibc's int");
constexpr int kOnceNew = 0;  // PTHREAD_ONCE_INIT
constexpr int kOnceRunning = 1;
constexpr int kOnceDone = 2;

void Futex(int* word, int operation, int value) {
  syscall(SYS_futex, word, operation, value, nullptr, nullptr, 0);
}

// Gives the control word back to "new" when init ends by an exception, and
// wakes whoever waited for it, so that one of them runs init again.
struct OnceAttempt {
  int* word;
  bool done = false;
  ~OnceAttempt() {
    __atomic_store_n(word, done ? kOnceDone : kOnceNew, __ATOMIC_RELEASE);
    Futex(word, FUTEX_WAKE_PRIVATE, INT_MAX);
  }
};

struct Search {
  uintptr_t address;
  struct dl_find_object* result;
};

// As the dynamic loader counts an object's mapping: from the page of its
// first loaded segment to the end of its last.
int VisitObject(struct dl_phdr_info* info, size_t, void* data) {
  Search* search = static_cast<Search*>(data);
  const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  uintptr_t start = UINTPTR_MAX;
  uintptr_t end = 0;
  void* ehFrame = nullptr;
  for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& segment = info->dlpi_phdr[i];
    const uintptr_t at = info->dlpi_addr + segment.p_vaddr;
    if (segment.p_type == PT_LOAD) {
      if ((at & ~(page - 1)) < start) start = at & ~(page - 1);
      if (at + segment.p_memsz > end) end = at + segment.p_memsz;
    } else if (segment.p_type == PT_GNU_EH_FRAME) {
      ehFrame = reinterpret_cast<void*>(at);
    }
  }
  if (search->address < start || search->address >= end) return 0;
  *search->result = {};
  search->result->dlfo_map_start = reinterpret_cast<void*>(start);
  search->result->dlfo_map_end = reinterpret_cast<void*>(end);
  search->result->dlfo_eh_frame = ehFrame;
  return 1;
}

}  // namespace

int FileStatus(int fd, struct stat* info) { return syscall(SYS_fstat, fd, info); }

int PathStatus(const char* path, struct stat* info) { return syscall(SYS_stat, path, info); }

int LinkStatus(const char* path, struct stat* info) { return syscall(SYS_lstat, path, info); }

int StatusAt(int directory, const char* path, struct stat* info, int flags) {
  return syscall(SYS_newfstatat, directory, path, info, flags);
}

int FileControl(int fd, int command, unsigned long argument) {
  return syscall(SYS_fcntl, fd, command, argument);
}

int RunOnce(pthread_once_t* control, void (*init)()) {
  int* word = reinterpret_cast<int*>(control);
  for (;;) {
    int state = __atomic_load_n(word, __ATOMIC_ACQUIRE);
    if (state == kOnceDone) return 0;
    if (state == kOnceNew) {
      if (!__atomic_compare_exchange_n(word, &state, kOnceRunning, false, __ATOMIC_ACQUIRE,
                                       __ATOMIC_ACQUIRE)) {
        continue;
      }
      OnceAttempt attempt{word};
      init();
      attempt.done = true;
      return 0;
    }
    Futex(word, FUTEX_WAIT_PRIVATE, kOnceRunning);
  }
}

int FindObject(void* address, struct dl_find_object* result) {
  Search search{reinterpret_cast<uintptr_t>(address), result};
  return dl_iterate_phdr(VisitObject, &search) == 1 ? 0 : -1;
}

int Entropy(void* buffer, size_t length) {
  if (length > 256) {
    errno = EIO;
    return -1;
  }
  unsigned char* bytes = static_cast<unsigned char*>(buffer);
  while (length > 0) {
    const long got = syscall(SYS_getrandom, bytes, length, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    bytes += got;
    length -= static_cast<size_t>(got);
  }
  return 0;
}

uint32_t RandomWord() {
  uint32_t word;
  // Like arc4random, it cannot fail: without getrandom there is no good
  // source of randomness to fall back on.
  if (Entropy(&word, sizeof word) != 0) std::abort();
  return word;
}

}  // namespace older_glibc
}  // namespace platform
