// Taker tokens on POSIX: an OFD lock on one byte of the session object per
// process, which the kernel drops when the process ends, however it ends;
// and the looks at a semaphore's taker that read it.
#include "platform/taker_tokens.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix/kept_mappings.h"
#include "platform/posix/object_files.h"
#include "platform/posix/open_semaphores.h"
#include "platform/posix/taker_tokens.h"

namespace platform {
namespace tokens {
namespace {

// Token locks lie far past the object's data; a lock needs no bytes there.
constexpr off_t kTokenBase = off_t{1} << 30;

struct Held {
  int fd = -1;
  std::uint32_t token = kNoToken;
  int holds = 0;
  pid_t pid = 0;  // who took it: a forked child does not own its parent's
  // Non-zero: the lock lies on the kept descriptor of the session object
  // (kept_mappings.h), which is the table's to close; the lock then stays
  // from one open to the next for as long as that descriptor is kept.
  std::uint64_t keptSerial = 0;
};
Held held;

// getpid() without a call into the kernel each time: a forked child learns
// its own at its first look.
pid_t cachedPid = 0;

// A forked child holds no token: the lock is its parent's, on a description
// the two share. Its copy of a descriptor of the token's own is closed at
// once (one on a kept descriptor goes with the kept table's), so that the
// lock goes with the parent, and not with whichever of the two ends last.
void ForgetInChild() {
  if (held.fd >= 0 && held.keptSerial == 0) close(held.fd);
  held = Held();
  cachedPid = 0;
}

pid_t ThisProcess() {
  static const bool registered = pthread_atfork(nullptr, nullptr, ForgetInChild) == 0;
  if (!registered || cachedPid == 0) cachedPid = getpid();
  return cachedPid;
}

void Forget() {
  if (held.fd >= 0 && held.keptSerial == 0) close(held.fd);
  held = Held();
}

struct flock OneByte(short type, std::uint32_t token) {
  struct flock lock = {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = kTokenBase + static_cast<off_t>(token);
  lock.l_len = 1;
  lock.l_pid = 0;  // required for open-file-description locks
  return lock;
}

// Random bits from the kernel (no libc wrapper, which older systems lack),
// or from the clock and the pid where the call is refused.
std::uint32_t RandomToken() {
  std::uint32_t bits = 0;
  if (syscall(SYS_getrandom, &bits, sizeof(bits), 0) != static_cast<long>(sizeof(bits))) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    bits = static_cast<std::uint32_t>(now.tv_nsec) * 2654435761u ^
           static_cast<std::uint32_t>(getpid()) * 40503u;
  }
  const std::uint32_t token = bits & ((1u << kTokenBits) - 1u);
  return token == kNoToken ? 1u : token;
}

bool OwnedHere() { return held.holds > 0 && held.pid == ThisProcess(); }

}  // namespace

std::uint32_t Own() { return OwnedHere() ? held.token : kNoToken; }

TokenLook LookAt(std::uint32_t token) {
  if (!OwnedHere() || token == kNoToken) return TokenLook::Unknown;
  if (token == held.token) return TokenLook::Held;
  struct flock probe = OneByte(F_WRLCK, token);
  if (fcntl(held.fd, F_OFD_GETLK, &probe) != 0) return TokenLook::Unknown;
  return probe.l_type == F_UNLCK ? TokenLook::Released : TokenLook::Held;
}

}  // namespace tokens

ObjectResult HoldTakerToken(const char* name) {
  using tokens::held;
  if (tokens::OwnedHere()) {
    ++held.holds;
    return ObjectResult::Ok;
  }
  // The token of an earlier open, still locked on the same kept descriptor.
  int keptFd = -1;
  std::uint64_t keptSerial = 0;
  const bool kept = kept::DescriptorNamed(name, &keptFd, &keptSerial);
  if (kept && held.keptSerial == keptSerial && held.fd == keptFd &&
      held.pid == tokens::ThisProcess()) {
    held.holds = 1;
    return ObjectResult::Ok;
  }
  // A child's copy of its parent's token (the lock is the parent's), or a
  // lock on a descriptor no longer kept.
  tokens::Forget();
  int fd = keptFd;
  if (!kept) {
    struct stat info;
    const ObjectResult opened = files::OpenExisting(name, 1, &fd, &info);
    if (opened != ObjectResult::Ok) return opened;
  }
  for (int attempt = 0; attempt < 64; ++attempt) {
    const std::uint32_t token = tokens::RandomToken();
    struct flock lock = tokens::OneByte(F_WRLCK, token);
    if (fcntl(fd, F_OFD_SETLK, &lock) == 0) {
      held.fd = fd;
      held.token = token;
      held.holds = 1;
      held.pid = tokens::ThisProcess();
      held.keptSerial = kept ? keptSerial : 0;
      return ObjectResult::Ok;
    }
    if (errno != EAGAIN && errno != EACCES) break;
  }
  if (!kept) close(fd);
  return ObjectResult::Failed;
}

void LetGoOfTakerToken() {
  using tokens::held;
  if (!tokens::OwnedHere() || --held.holds > 0) return;
  // On a kept descriptor the lock stays for the next open while no count
  // taken under it is out; it goes with the descriptor when the table lets
  // go of it, or with the process. A count still out (the ready signal held
  // across the close) lets the token go now, so its holder is seen gone.
  if (held.keptSerial != 0) {
    if (!semaphores::AnyTakenUnder(held.token)) return;
    struct flock unlock = tokens::OneByte(F_UNLCK, held.token);
    fcntl(held.fd, F_OFD_SETLK, &unlock);
  } else {
    close(held.fd);  // the lock goes with the descriptor
  }
  held = tokens::Held();
}

TakerState LookAtTaker(ObjectHandle semaphore, std::uint32_t* take) {
  const std::uint32_t word = semaphores::WordOf(semaphore);
  *take = word;
  if (semaphores::CountOf(word) != 0) return TakerState::Free;
  switch (tokens::LookAt(semaphores::TokenOf(word))) {
    case tokens::TokenLook::Held:
      return TakerState::Live;
    case tokens::TokenLook::Released:
      return TakerState::Ended;
    case tokens::TokenLook::Unknown:
      break;
  }
  return TakerState::Unknown;
}

ObjectResult GiveBackForEndedTaker(ObjectHandle semaphore, std::uint32_t take) {
  if (semaphores::CountOf(take) != 0) return ObjectResult::Busy;
  return semaphores::GiveBackIfUnchanged(semaphore, take) ? ObjectResult::Ok : ObjectResult::Busy;
}

}  // namespace platform
