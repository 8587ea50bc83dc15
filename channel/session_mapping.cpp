// Opening and closing the session object. Either end holds a taker token on
// it while started: a client takes nothing without it, so that every take
// is on record.
#include "channel/session_mapping.h"

#include "channel/shared_layout.h"
#include "platform/object_handle.h"
#include "platform/shared_memory.h"
#include "platform/taker_room.h"
#include "platform/taker_tokens.h"
#include "platform/word_wait.h"

using platform::ObjectResult;

ObjectResult SessionMapping::Create(const char* name) {
  const ObjectResult made =
      platform::CreateSharedMemory(name, kSessionObjectSize, mapping_.Receive());
  if (made != ObjectResult::Ok) {
    mapping_.Forget();
    return made;
  }
  if (platform::MapSharedMemory(mapping_.get(), kSessionObjectSize, &view_) != ObjectResult::Ok) {
    view_ = nullptr;
    return ObjectResult::Failed;
  }
  // The room for the records of takers past what the object holds, before
  // the server's own token: its looks see both.
  const ObjectResult room = platform::CreateTakerRoom(name);
  if (room != ObjectResult::Ok) return room;
  holdsToken_ = platform::HoldTakerToken(name) == ObjectResult::Ok;
  if (!holdsToken_) return ObjectResult::Failed;
  // The objects that wake the sessions' waits, where the platform has them.
  return platform::CreateWordWakers(name);
}

ObjectResult SessionMapping::Open(const char* name) {
  const ObjectResult opened = platform::OpenSharedMemory(name, mapping_.Receive());
  if (opened != ObjectResult::Ok) {
    mapping_.Forget();
    return opened;
  }
  if (platform::MapSharedMemory(mapping_.get(), kSessionObjectSize, &view_) != ObjectResult::Ok) {
    view_ = nullptr;
    return ObjectResult::Failed;
  }
  holdsToken_ = platform::HoldTakerToken(name) == ObjectResult::Ok;
  return holdsToken_ ? ObjectResult::Ok : ObjectResult::Failed;
}

void SessionMapping::Close(const char* name, bool made) {
  if (made && mapping_) {
    platform::CloseWordWakers(name);
    platform::CloseTakerRoom(name);
  }
  if (holdsToken_) platform::LetGoOfTakerToken();
  holdsToken_ = false;
  if (view_) platform::UnmapSharedMemory(view_, kSessionObjectSize);
  view_ = nullptr;
  mapping_.Close();
}
