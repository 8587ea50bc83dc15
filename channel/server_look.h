// Whether a live server holds a channel, and where.
#pragma once

#include "channel/object_names.h"
#include "platform/object_names.h"

// Whether a live server holds the channel of `key` now, in any place a
// server of this release or of an earlier one names it. Takes and creates
// nothing, so a server may look before it opens its port.
bool ServerRunning(const ChannelKey& key);
// The same look, telling where: the first place, in the order sessions
// look (then SharedUnmarked, a 1.1.0 server's), whose block a live process
// of this user claims.
bool FindServer(const ChannelKey& key, platform::ObjectPlace* place);
