// Where Win32 named objects live: the session's namespace, under the names
// every release has used; the kernel ends a name with its object.
#include "platform/object_names.h"

#include <cstddef>

namespace platform {

// One namespace: the names are those of every release.
bool PlaceUsable(ObjectPlace place) { return place == ObjectPlace::Shared; }

bool PlaceName(ObjectPlace /*place*/, const char* name, char (&placed)[kPlacedNameSize]) {
  std::size_t at = 0;
  for (; name[at] != '\0'; ++at) {
    if (at + 1 >= kPlacedNameSize) return false;
    placed[at] = name[at];
  }
  placed[at] = '\0';
  return true;
}

bool PlaceFolder(ObjectPlace /*place*/, char* /*folder*/, std::size_t /*size*/) { return false; }

void RetireObjectName(const char* /*name*/) {
  // The kernel drops a name with the last handle to its object.
}

}  // namespace platform
