// Where a channel's objects are named (platform::ObjectPlace), and their
// names there, formed once per process: forming a name asks the system for
// the user id, and a session's call opens the channel every time.
//
// A server of this release makes its objects in the user's own place where
// it is usable, else in the shared one. A session looks first where this
// process last found the channel, and only when none is there in the other
// places, in the order below: the look beyond the first costs only a call
// that found no channel.
#pragma once

#include "channel/object_names.h"
#include "platform/object_names.h"

namespace places {

// 'A' (the block) to 'L': the block, ten semaphores and the session object
// at most (kMaxSemaphores).
constexpr int kChannelObjects = 12;

struct Names {
  char of[kChannelObjects][platform::kPlacedNameSize];
};

// The names of `key`'s objects in `place`; false when they do not fit.
bool NamesIn(const ChannelKey& key, platform::ObjectPlace place, Names* names);

// The place a server of this release makes its objects in now.
platform::ObjectPlace ServerPlace();

// The places a server of this release may hold the channel in, in the order
// a session looks (the own place only where usable): *count of them.
constexpr int kMostPlaces = 2;
void SessionPlaces(platform::ObjectPlace (&order)[kMostPlaces], int* count);

// Where this process last found the channel of `key` (the server's place
// now when it has found none); NoteFound records it.
platform::ObjectPlace LastFound(const ChannelKey& key);
void NoteFound(const ChannelKey& key, platform::ObjectPlace place);

}  // namespace places
