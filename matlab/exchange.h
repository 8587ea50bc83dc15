// The exchange mode: vantrix(5, request) and vantrix(5, request, ticket).
// One call checks the request as the send mode does (silently), opens the
// channel, waits for the ready signal, posts the request with the awaited
// mark and waits for its reply, all within one slice of at most
// kExchangeSliceMs, so that MATLAB serves Ctrl-C between calls. A call that
// runs out of its slice returns a ticket (the number of its post in this
// process), and the next call with it goes on where this one stopped; a
// fourth argument makes the slice shorter (whole ms, 1 to kExchangeSliceMs),
// so that a caller's time-out ends within a millisecond of its time, and 0
// with a ticket gives the post up: its mark is cleared, so that its answer
// holds off no later post (status ExchangeLost; ExchangeFailed when the
// channel fails). The
// reply taken is the one the server stored under the post's own tag
// (channel/post_tags.h). Between calls the module keeps only the random
// start of its tags and the count of its posts; nothing is printed; the
// outputs say what happened:
//   [status, answer, ticket] = vantrix(5, request [, ticket [, sliceMs]])
#pragma once

#include <cstdint>

#include "channel/package.h"
#include "matlab/contract.h"
#include "matlab/exchange_timing.h"
#include "matlab/mex_api.h"

// Whether a call is the exchange mode: a 1x1 double first argument that
// truncates to 5, and a request after it. vantrix(5) alone stays the error
// it always was.
bool IsExchangeCall(int nrhs, const mxArray* prhs[], std::int32_t mode);

// The exchange mode's whole call: reads the arguments, runs the exchange,
// sets the outputs MATLAB asked for.
void RunExchangeCall(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);

// The exchange itself, for a checked request, within min(sliceMs,
// kExchangeSliceMs); sliceMs 0 with a ticket gives that post up. `ticket`
// 0: not posted yet.
// On ExchangeAnswered and ExchangeBadReply `reply` holds the reply; on
// ExchangePending (and ExchangeFailed after the post) *nextTicket is the
// ticket to go on with, else 0.
// *post (when given) is the post the outcome is of (0: none was made).
std::int32_t RunExchange(const DataPackage& request, std::uint32_t ticket, std::uint32_t sliceMs,
                         DataPackage& reply, std::uint32_t* nextTicket,
                         std::uint32_t* post = nullptr);
