// Where a channel's named objects live and what they are called there, and
// the end of a name its creator is done with. One implementation per
// platform (posix/object_names.cpp, win32/object_names.cpp).
#pragma once

#include <cstddef>

namespace platform {

// Where a channel's objects are named. On POSIX each place is a folder:
//   Own: the user's runtime folder, /run/user/<uid>, when it is a real
//     folder of the user that no one else may enter (judged from the file
//     system, never from the environment): no other user can take a name
//     there, or see one;
//   Shared: /dev/shm, every name ending in ".<uid>";
//   SharedUnmarked: /dev/shm without the user id, where servers of release
//     1.1.0 named theirs: looked at only, to tell such a server.
// Win32 names every object in the session's namespace, the Shared place;
// the others are never usable there.
enum class ObjectPlace { Own, Shared, SharedUnmarked };

// Whether `place` can hold objects now (POSIX: Own only while the runtime
// folder qualifies). The one rule every program follows.
bool PlaceUsable(ObjectPlace place);

// The name of the object `name` in `place`, for any call that takes a
// name; false when it does not fit. A name not so placed stands for the
// place a server of this release makes its objects in now (Own where usable,
// else Shared).
constexpr std::size_t kPlacedNameSize = 48;
bool PlaceName(ObjectPlace place, const char* name, char (&placed)[kPlacedNameSize]);

// The folder of `place`, for what a person reads ("/run/user/1000");
// false where objects live in no folder (Win32).
bool PlaceFolder(ObjectPlace place, char* folder, std::size_t size);

// Called by the creator when it is done: where names outlive their handles
// (POSIX), the name is removed so that later opens fail as on Win32 once the
// last handle closes. A no-op where the kernel does this by itself.
void RetireObjectName(const char* name);

}  // namespace platform
