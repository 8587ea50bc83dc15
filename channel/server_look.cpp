// The look for a live server in every place a server may name its channel:
// a look at the claim on its block, which takes and creates nothing.
#include "channel/server_look.h"

#include "channel/object_places.h"
#include "platform/claims.h"
#include "platform/object_handle.h"
#include "platform/object_names.h"

using platform::ObjectPlace;
using platform::ObjectResult;

bool ServerRunning(const ChannelKey& key) {
  ObjectPlace where = ObjectPlace::Shared;
  return FindServer(key, &where);
}

bool FindServer(const ChannelKey& key, ObjectPlace* where) {
  ObjectPlace order[places::kMostPlaces];
  int count = 0;
  places::SessionPlaces(order, &count);
  places::Names named;
  for (int at = 0; at < count; ++at) {
    if (places::NamesIn(key, order[at], &named) &&
        platform::LookForClaim(named.of[0]) == ObjectResult::Ok) {
      *where = order[at];
      return true;
    }
  }
  // Where a server of 1.1.0 named its block.
  const ObjectPlace unmarked = ObjectPlace::SharedUnmarked;
  if (platform::PlaceUsable(unmarked) && places::NamesIn(key, unmarked, &named) &&
      platform::LookForClaim(named.of[0]) == ObjectResult::Ok) {
    *where = unmarked;
    return true;
  }
  return false;
}
