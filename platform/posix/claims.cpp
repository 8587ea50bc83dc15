// The server's claim on POSIX: an open-file-description lock (F_OFD_SETLK)
// on its block object, held through a descriptor of its own for the whole
// run; the kernel drops it with that descriptor, however the process ends.
// Chosen over flock because F_OFD_GETLK tells whether a live holder exists
// without taking anything: with flock a look must take a shared lock, and a
// client's look could then make a starting server believe another one runs.
// And unlike a classic fcntl lock it is not lost when the process closes
// another descriptor of the same object (the block's own).
#include "platform/claims.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform/posix/descriptor_handles.h"
#include "platform/posix/kept_mappings.h"
#include "platform/posix/object_files.h"

namespace platform {
namespace {

using descriptors::FdOf;
using descriptors::HandleOf;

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

// Whether `name` names, now, the object fd refers to.
bool StillNamed(const char* name, int fd) {
  struct stat held, named;
  if (fstat(fd, &held) != 0) return false;
  int now = files::OpenFile(name, O_RDONLY, 0);
  if (now < 0) return false;
  const bool same =
      fstat(now, &named) == 0 && named.st_dev == held.st_dev && named.st_ino == held.st_ino;
  close(now);
  return same;
}

}  // namespace

ObjectResult ClaimObject(const char* name, ObjectHandle* claim) {
  *claim = nullptr;
  for (int attempt = 0; attempt < 100; ++attempt) {
    int fd = -1;
    bool created = false;
    // Size 0 where it is new: openers take it for an object still being
    // created until the block is sized.
    ObjectResult opened = files::CreateOrOpen(name, 0, &fd, &created);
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
    if (StillNamed(name, fd)) {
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
  int fd = files::OpenFile(name, O_RDONLY, 0);
  if (fd < 0) return errno == ENOENT ? ObjectResult::NotFound : ObjectResult::Failed;
  // Anything but our own object is no claim (and no server of ours).
  struct stat info;
  if (fstat(fd, &info) != 0 || !files::IsPrivateToUs(info)) {
    close(fd);
    return ObjectResult::NotOurs;
  }
  const ObjectResult held = ClaimHeldOn(fd);
  close(fd);
  return held;
}

ObjectResult LookForClaimOn(ObjectHandle mapping) {
  const int keptFd = kept::DescriptorOf(mapping);
  if (keptFd < 0) return ClaimHeldOn(FdOf(mapping));
  std::uint64_t mark = 0;
  if (kept::ClaimStillHeld(mapping, &mark)) return ObjectResult::Ok;
  const ObjectResult held = ClaimHeldOn(keptFd);
  if (held == ObjectResult::Ok) kept::NoteClaimHeld(mapping, mark);
  return held;
}

}  // namespace platform
