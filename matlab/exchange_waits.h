// How the exchange mode waits: for its turn (the ready signal) and for its
// reply. Where timed waits end when asked (Linux), a waiting session sleeps
// until shortly before the server says the answer on the line is due and
// looks from then on, so that it is on the processor when its turn or its
// reply comes; waiting sessions take their turns in the order they began
// to wait. Elsewhere (Win32, whose timed waits end on the timer's tick) the
// waits are signalled ones alone.
#pragma once

#include <chrono>
#include <cstdint>

#include "channel/conduit.h"

using ExchangeClock = std::chrono::steady_clock;

// What is left until `deadline`, in whole microseconds (0 once past).
std::uint32_t MicrosecondsLeft(ExchangeClock::time_point deadline);

// Every wait for the lock ends with the call's slice: a holder that is
// stopped makes the call return in time (and the next one try again), never
// hold MATLAB for the client end's full lock wait.
void BoundLockWait(ComConduit& conduit, ExchangeClock::time_point deadline);

// Takes the ready signal within kReadyWaitMs and the deadline, in turn:
// WaitTaken, WaitShutdown (taken, the server shuts down) or WaitFailed.
int TakeReadyInTurn(ComConduit& conduit, ExchangeClock::time_point deadline);

// One wait of a session for the reply count to move on from `seen`, within
// the deadline; `turn` counts the waits of one call (0 first). The caller
// looks at the block again after each.
void WaitForReply(ComConduit& conduit, std::uint32_t seen, ExchangeClock::time_point deadline,
                  int turn);
