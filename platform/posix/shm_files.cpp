/*
 * Both calls build the object's path in a stack buffer and pass it straight to the kernel; a
 * rejected name returns -1 before any file is touched.
 */
#include "platform/posix/shm_files.h"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {
namespace {

// The object's file for `name`, or false with errno set.
bool ObjectFile(const char* name, char (&file)[PATH_MAX]) {
  // A second slash, "/." or "/.." would lead to something other than a file directly in the
  // directory.
  if (name[0] != '/' || name[1] == '\0' || std::strchr(name + 1, '/') != nullptr ||
      std::strcmp(name, "/.") == 0 || std::strcmp(name, "/..") == 0) {
    errno = EINVAL;
    return false;
  }
  const std::size_t directory = sizeof(kShmDirectory) - 1;
  const std::size_t length = std::strlen(name + 1);
  // Equality fails too, as the terminating null needs a byte: 9 + 4086 fits a 4096-byte buffer, 9
  // + 4087 does not.
  if (directory + length >= sizeof(file)) {
    errno = ENAMETOOLONG;
    return false;
  }
  std::memcpy(file, kShmDirectory, directory);
  std::memcpy(file + directory, name + 1, length + 1);
  return true;
}

}  // namespace

int ShmOpen(const char* name, int flags, mode_t mode) {
  char file[PATH_MAX];
  if (!ObjectFile(name, file)) return -1;
  return open(file, flags | O_NOFOLLOW | O_CLOEXEC, mode);
}

int ShmUnlink(const char* name) {
  char file[PATH_MAX];
  if (!ObjectFile(name, file)) return -1;
  return unlink(file);
}

}  // namespace platform
