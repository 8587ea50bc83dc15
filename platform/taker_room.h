// Room for the records of takers past what the channel's session object
// holds (taker_tokens.h). One implementation per platform
// (posix/taker_room.cpp, win32/taker_room.cpp).
#pragma once

#include "platform/object_handle.h"

namespace platform {

// The channel's creator makes room beside the object `name` for the
// records of takers past what that object holds, before it holds its own
// token, and closes it when done. Nothing to make where records need no
// room (POSIX).
ObjectResult CreateTakerRoom(const char* name);
void CloseTakerRoom(const char* name);

}  // namespace platform
