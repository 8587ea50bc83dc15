// The exchange mode's time limits: one call's slice and the waits within
// it. The mode (exchange.h) and its waits (exchange_waits.h) both go by
// them, so they live apart from either.
#pragma once

#include <cstdint>

#include "matlab/contract.h"

// Time limits within one call's slice (kExchangeSliceMs, contract.h). The
// wait for the ready signal leaves room for the wait for another session's
// fetch within the slice.
constexpr std::uint32_t kReadyWaitMs = 50;
constexpr std::uint32_t kAwaitedFetchBoundMs = 40;
// How long a call looks for the ready signal before it sleeps on it.
constexpr std::uint32_t kReadySpinUs = 100;
// Waits whose end the server's due moment tells (TurnHints::AnswerDueUs)
// sleep until kWakeAheadUs before it and then look for kLookAroundDueUs:
// the session is on the processor again when the answer or its turn comes,
// instead of being woken after it. A reply wait first looks for
// kFirstLookUs, for a device that answers at once.
constexpr std::uint32_t kWakeAheadUs = 100;
constexpr std::uint32_t kLookAroundDueUs = 250;
constexpr std::uint32_t kFirstLookUs = 150;
// With no answer due on the line, the next session in turn waits on the
// ready signal itself, the others until the server tells the next moment,
// kTurnSleepMs at a time.
constexpr std::uint32_t kTurnSleepMs = 5;
// How long a waiting session lets an earlier one go first while no turn
// is taken at all (that one may have been killed while it waited).
constexpr std::uint32_t kDeferBoundMs = 20;
