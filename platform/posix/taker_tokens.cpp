// Taker tokens on POSIX: an OFD lock on one byte of the session object per
// process, which the kernel drops when the process ends, however it ends.
#include "platform/posix/taker_tokens.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "platform/named_objects.h"
#include "platform/posix/object_files.h"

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
};
Held held;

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

bool OwnedHere() { return held.holds > 0 && held.pid == getpid(); }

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
  // A child's copy of its parent's token: the lock is the parent's.
  if (held.fd >= 0) close(held.fd);
  held = tokens::Held();
  int fd = -1;
  struct stat info;
  const ObjectResult opened = files::OpenExisting(name, 1, &fd, &info);
  if (opened != ObjectResult::Ok) return opened;
  for (int attempt = 0; attempt < 64; ++attempt) {
    const std::uint32_t token = tokens::RandomToken();
    struct flock lock = tokens::OneByte(F_WRLCK, token);
    if (fcntl(fd, F_OFD_SETLK, &lock) == 0) {
      held.fd = fd;
      held.token = token;
      held.holds = 1;
      held.pid = getpid();
      return ObjectResult::Ok;
    }
    if (errno != EAGAIN && errno != EACCES) break;
  }
  close(fd);
  return ObjectResult::Failed;
}

void LetGoOfTakerToken() {
  using tokens::held;
  if (!tokens::OwnedHere() || --held.holds > 0) return;
  close(held.fd);  // the lock goes with the descriptor
  held = tokens::Held();
}

}  // namespace platform
