// Where a port's path leads on POSIX (the path a name stands for:
// port_names.h): the links on the way from it to its file, each with its
// owner. Used by platform/posix/ alone.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <string>

namespace platform {

// A name in a shared directory (a link in /tmp, say) may lead, while our
// device is away, to another user's terminal put in its place; a link or a
// device of root (a real port, a USB adapter) or of our own is ours to use.
inline bool OwnedByUsOrRoot(uid_t owner) { return owner == 0 || owner == geteuid(); }

// The links from a path to its file, followed one at a time as open(2)
// follows them (links in the folders on the way are left to the system).
struct LinkWalk {
  std::string foreignLink;  // the first link of neither this user nor root ("": none)
  uid_t foreignOwner = 0;
  std::string danglingLink;  // the last link, when what it leads to is missing
  std::string missingEnd;    // what that link leads to
};

// Stops at the first link of another user: nothing past it is looked at.
LinkWalk WalkLinks(const char* path);

}  // namespace platform
