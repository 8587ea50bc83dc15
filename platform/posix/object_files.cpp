// Opening, creating and removing the files behind the named objects, in
// the user's runtime folder or in /dev/shm, and the rule that chooses. It
// never follows a link and never blocks on another user's file; and where
// a name's file is, for looks from outside the channel.
#include "platform/object_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/posix/object_files.h"

namespace platform {
namespace files {
namespace {

// Where glibc's shm_open keeps its objects; opened directly, as shm_open
// does, so that no librt (nor a newer libc) is needed.
constexpr char kShmDirectory[] = "/dev/shm/";
// Where the login manager makes each user's runtime folder, named by the uid.
constexpr char kRuntimeFolders[] = "/run/user/";

ObjectResult Refusal(int error) {
  switch (error) {
    case ENOENT:
      return ObjectResult::NotFound;
    case ELOOP:    // a symbolic link
    case EACCES:   // another user's
    case EPERM:
    case ENXIO:    // a socket, or a FIFO opened for writing alone
    case ENOTDIR:
      return ObjectResult::NotOurs;
    case ENOSPC:
    case EDQUOT:
      return ObjectResult::NoSpace;
    default:
      return ObjectResult::Failed;
  }
}

// Pages for the whole object now: on a full tmpfs the first touch of a page
// that ftruncate only promised raises SIGBUS. A size of 0 (a claim) leaves
// the size alone: an opener of the same name may have sized the block
// already, and a truncation here would take it away under a running server.
ObjectResult AllocateAll(int fd, std::uint32_t size) {
  if (size == 0) return ObjectResult::Ok;
  if (ftruncate(fd, size) != 0) return Refusal(errno);
  const int error = posix_fallocate(fd, 0, size);
  if (error == 0 || error == EOPNOTSUPP || error == EINVAL) return ObjectResult::Ok;
  return Refusal(error);
}

}  // namespace

bool OwnFolder(char (&folder)[kPathBuffer]) {
  const uid_t us = geteuid();
  std::snprintf(folder, sizeof(folder), "%s%u", kRuntimeFolders, static_cast<unsigned>(us));
  struct stat info;
  return lstat(folder, &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == us &&
         (info.st_mode & (S_IRWXG | S_IRWXO)) == 0;
}

bool PlacedPath(ObjectPlace place, const char* name, char (&path)[kPathBuffer]) {
  const auto us = static_cast<unsigned>(geteuid());
  int written = -1;
  switch (place) {
    case ObjectPlace::Own:
      written = std::snprintf(path, sizeof(path), "%s%u/%s", kRuntimeFolders, us, name);
      break;
    case ObjectPlace::Shared:
      written = std::snprintf(path, sizeof(path), "%s%s.%u", kShmDirectory, name, us);
      break;
    case ObjectPlace::SharedUnmarked:
      written = std::snprintf(path, sizeof(path), "%s%s", kShmDirectory, name);
      break;
  }
  return written > 0 && static_cast<std::size_t>(written) < sizeof(path);
}

bool PathOf(const char* name, char (&path)[kPathBuffer]) {
  if (name[0] == '/') {
    const int written = std::snprintf(path, sizeof(path), "%s", name);
    return written > 0 && static_cast<std::size_t>(written) < sizeof(path);
  }
  char folder[kPathBuffer];
  return PlacedPath(OwnFolder(folder) ? ObjectPlace::Own : ObjectPlace::Shared, name, path);
}

bool IsPrivateToUs(const struct stat& info) {
  return S_ISREG(info.st_mode) && info.st_uid == geteuid() && (info.st_mode & 077) == 0;
}

int OpenFile(const char* name, int flags, mode_t mode) {
  char path[kPathBuffer];
  if (!PathOf(name, path)) {
    errno = ENAMETOOLONG;
    return -1;
  }
  return open(path, flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode);
}

// Only a file of our own: a name another user holds (root may remove any
// in /dev/shm) is theirs to remove.
void UnlinkFile(const char* name) {
  char path[kPathBuffer];
  struct stat info;
  if (PathOf(name, path) && lstat(path, &info) == 0 && info.st_uid == geteuid()) unlink(path);
}

ObjectResult CreateOrOpen(const char* name, std::uint32_t size, int* fd, bool* created) {
  *created = false;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const int made = OpenFile(name, O_RDWR | O_CREAT | O_EXCL, 0600);
    if (made >= 0) {
      // The umask may have taken bits away; the mode is exactly 0600.
      ObjectResult ready = fchmod(made, 0600) == 0 ? AllocateAll(made, size) : ObjectResult::Failed;
      if (ready != ObjectResult::Ok) {
        close(made);
        UnlinkFile(name);
        return ready;
      }
      *fd = made;
      *created = true;
      return ObjectResult::Ok;
    }
    if (errno != EEXIST) return Refusal(errno);
    const int existing = OpenFile(name, O_RDWR, 0);
    if (existing < 0) {
      if (errno == ENOENT) continue;  // unlinked in between: create it anew
      return Refusal(errno);
    }
    struct stat info;
    if (fstat(existing, &info) != 0 || !IsPrivateToUs(info)) {
      close(existing);
      return ObjectResult::NotOurs;
    }
    // A creator racing us may not have sized it yet; both set the same size.
    if (info.st_size < size) {
      const ObjectResult ready = AllocateAll(existing, size);
      if (ready != ObjectResult::Ok) {
        close(existing);
        return ready;
      }
    }
    *fd = existing;
    return ObjectResult::Ok;
  }
  return ObjectResult::Failed;
}

ObjectResult OpenExisting(const char* name, std::uint32_t size, int* fd, struct stat* info) {
  const int existing = OpenFile(name, O_RDWR, 0);
  if (existing < 0) return Refusal(errno);
  if (fstat(existing, info) != 0 || !IsPrivateToUs(*info)) {
    close(existing);
    return ObjectResult::NotOurs;
  }
  // Still being created: it does not exist yet for an opener.
  if (info->st_size < size) {
    close(existing);
    return ObjectResult::NotFound;
  }
  *fd = existing;
  return ObjectResult::Ok;
}

}  // namespace files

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
