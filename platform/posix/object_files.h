// The files behind the POSIX named objects: every object is a file in the
// user's runtime folder where that qualifies (no other user can make a name
// there), else in /dev/shm named "<name>.<uid>", so that another user's
// objects never stand where ours go; it is used only when it is a regular file of this user
// that no one else may open. Opens never follow a link and never block (a
// FIFO put where an object goes is refused at once), and a new object gets
// its pages at creation, so that a full /dev/shm fails the creation instead
// of killing the process later. Part of the POSIX named objects, used by
// platform/posix/ alone; never to be used outside it.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>

#include "platform/object_handle.h"
#include "platform/object_names.h"

namespace platform {
namespace files {

constexpr std::size_t kPathBuffer = 80;

// The user's runtime folder, "/run/user/<euid>", when it qualifies to hold
// the channel: lstat shows a real folder (not a link) of this user that no
// one else may enter. The one place that rule is kept; no environment
// variable plays a part, so every program of the user judges alike.
bool OwnFolder(char (&folder)[kPathBuffer]);

// The object `name`'s path in `place`: "/run/user/<uid>/<name>",
// "/dev/shm/<name>.<uid>" or "/dev/shm/<name>"; false when it does not fit.
bool PlacedPath(ObjectPlace place, const char* name, char (&path)[kPathBuffer]);

// The path a name stands for: a placed name (PlacedPath, which begins with
// '/') as it is; any other name in the place a server of this release
// makes its objects in now. False when it does not fit.
bool PathOf(const char* name, char (&path)[kPathBuffer]);

// Ours alone: a regular file of this user, closed to everyone else.
bool IsPrivateToUs(const struct stat& info);

// open(2) of the object's file with O_NOFOLLOW, O_NONBLOCK and O_CLOEXEC
// added; -1 with errno as open sets it.
int OpenFile(const char* name, int flags, mode_t mode);
void UnlinkFile(const char* name);

// Create-or-open: an fd to a private object of at least `size` bytes.
// *created tells a new object (its pages allocated) from an existing one.
// NoSpace when the system has no room for it, NotOurs when the name is
// taken by something else.
ObjectResult CreateOrOpen(const char* name, std::uint32_t size, int* fd, bool* created);

// Open-only: an fd to a private object of at least `size` bytes, and what
// fstat saw. NotFound also for an object still being created.
ObjectResult OpenExisting(const char* name, std::uint32_t size, int* fd, struct stat* info);

}  // namespace files
}  // namespace platform
