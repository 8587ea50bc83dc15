// Shared memory objects by name, as files of /dev/shm: what glibc's shm_open
// and shm_unlink do, without them. Those moved from librt into the C library
// only lately (glibc 2.34), so a module calling them would not load where
// the C library is older and librt is not already loaded.
#pragma once

#include <sys/types.h>

namespace platform {

// Where the objects live; every name is a file of its own here.
constexpr char kShmDirectory[] = "/dev/shm/";

// `name` is "/name" (one leading slash, no other). Like open(2), with
// O_NOFOLLOW and O_CLOEXEC always added: -1 and errno on failure, EINVAL for a
// name that is no object name, ENAMETOOLONG for one too long.
int ShmOpen(const char* name, int flags, mode_t mode);
// Like unlink(2) on the object's file.
int ShmUnlink(const char* name);

}  // namespace platform
