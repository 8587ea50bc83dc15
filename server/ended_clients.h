// What the server does for clients that ended holding part of the channel:
// between requests it gives back a lock or a ready signal that an ended
// client took, and relays a request whose poster ended before signalling
// it; at start it gives no ready signal beside one a live client holds.
// Each says so on the console in one line. Never robs a live or stopped
// client: who ended is the channel's word (taker_recovery.cpp).
#pragma once

#include "channel/conduit.h"
#include "server/console.h"

// What an idle look found for the wait loop to do.
enum class IdleFinding { Nothing, Request, Shutdown };

// Whether the block holds a client's request: every post has a nonzero
// command, every stored reply (and the start state) a 0. A failed look
// counts as a request, so that the relay cycle reports the failure.
bool RequestWaiting(ComConduit& channel);

// One line per lock given back since the last call.
void ReportLockRevivals(ComConduit& channel, const Console& console);

// The look of an idle slice.
IdleFinding ReviveEndedClients(ComConduit& channel, const Console& console);

// The first ready signal, unless a live (or stopped) client took one
// already, from a server that ran before this one: its post comes first.
bool GiveReadySignalAtStart(ComConduit& channel, const Console& console);
