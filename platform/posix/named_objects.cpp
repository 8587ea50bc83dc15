// POSIX named objects on Linux: shared memory and the server's claim (the
// semaphores are named_semaphores.cpp, the taker tokens taker_tokens.cpp,
// the files behind every object object_files.cpp).
//
// Shared memory is a file (object_files.h: in the user's runtime folder, or
// in /dev/shm), created with mode 0600 and only used when it belongs to this
// user and no one else may open it. An opener keeps its mappings from one
// open to the next while each name still names the same object
// (kept_mappings.h); creators map their own.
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
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "platform/posix/kept_mappings.h"
#include "platform/posix/object_files.h"

namespace platform {
namespace {

int FdOf(ObjectHandle handle) {
  return static_cast<int>(reinterpret_cast<std::intptr_t>(handle) - 1);
}

ObjectHandle HandleOf(int fd) {
  return reinterpret_cast<ObjectHandle>(static_cast<std::intptr_t>(fd) + 1);
}

std::int64_t ObjectSize(int fd) {
  struct stat info;
  if (fstat(fd, &info) != 0) return -1;
  return static_cast<std::int64_t>(info.st_size);
}

}  // namespace

// A name in /dev/shm stays until it is removed.
bool ObjectsOutliveAKilledCreator() { return true; }

ObjectResult CreateSharedMemory(const char* name, std::uint32_t size, ObjectHandle* mapping) {
  *mapping = nullptr;
  int fd = -1;
  bool created = false;
  ObjectResult result = files::CreateOrOpen(name, size, &fd, &created);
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
  ObjectResult result = kept::OpenForKeeping(name, 1, true, &view, &length, &fd);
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

// Whether `name` names, now, the object fd refers to.
bool StillNamed(const char* name, int fd) {
  struct stat held, named;
  if (fstat(fd, &held) != 0) return false;
  int now = files::OpenFile(name, O_RDONLY, 0);
  if (now < 0) return false;
  const bool same = fstat(now, &named) == 0 && named.st_dev == held.st_dev &&
                    named.st_ino == held.st_ino;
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

void RetireObjectName(const char* name) { files::UnlinkFile(name); }

bool PlaceUsable(ObjectPlace place) {
  char folder[files::kPathBuffer];
  return place != ObjectPlace::Own || files::OwnFolder(folder);
}

bool PlaceName(ObjectPlace place, const char* name, char (&placed)[kPlacedNameSize]) {
  char path[files::kPathBuffer];
  if (!files::PlacedPath(place, name, path)) return false;
  const int written = std::snprintf(placed, sizeof(placed), "%s", path);
  return written > 0 && static_cast<std::size_t>(written) < sizeof(placed);
}

bool PlaceFolder(ObjectPlace place, char* folder, std::size_t size) {
  char path[files::kPathBuffer];
  if (!files::PlacedPath(place, "", path)) return false;
  // The path of an empty name ends in its folder's '/' (or in "." + uid).
  char* slash = std::strrchr(path, '/');
  if (!slash) return false;
  *slash = '\0';
  const int written = std::snprintf(folder, size, "%s", path);
  return written > 0 && static_cast<std::size_t>(written) < size;
}

bool ObjectFilePath(const char* name, char* path, std::size_t size) {
  char full[files::kPathBuffer];
  if (!files::PathOf(name, full)) return false;
  const int written = std::snprintf(path, size, "%s", full);
  return written > 0 && static_cast<std::size_t>(written) < size;
}

bool ObjectFileIsOwn(const char* name) {
  char full[files::kPathBuffer];
  struct stat info;
  return files::PathOf(name, full) && lstat(full, &info) == 0 && info.st_uid == geteuid();
}

}  // namespace platform
