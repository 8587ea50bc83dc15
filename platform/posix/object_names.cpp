// Where POSIX named objects live: folders, chosen by object_files.h's rule
// (the user's runtime folder where it qualifies, else /dev/shm); a name
// outlives its handles until it is removed.
#include "platform/object_names.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

#include "platform/posix/object_files.h"

namespace platform {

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

}  // namespace platform
