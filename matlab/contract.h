// What the module's outputs mean to the m-functions, written here once:
// the modes they call, the exchange mode's status values and rule codes, the
// state mode's looks and the places in its numbers row. The build writes
// these out as vantrix_contract.m (matlab/contract.cmake), which the
// m-functions read them from: each constant stands on one line of its own,
// `constexpr <type> <Name> = <whole number>;`, with a name of the groups
// below.
#pragma once

#include <cstdint>

// The modes the m-functions call (the classic ones are transaction.h's).
constexpr std::int32_t ModeExchange = 5;
constexpr std::int32_t ModeStatus = 6;

// One exchange-mode call's slice, the most its fourth argument asks for.
constexpr std::uint32_t kExchangeSliceMs = 90;

// The first output of the exchange mode.
constexpr std::int32_t ExchangeAnswered = 0;    // answer: the reply's payload
constexpr std::int32_t ExchangeFailed = 1;      // a channel operation failed; a ticket
                                                // when the request was posted
constexpr std::int32_t ExchangeNotPosted = 2;   // no ready signal in the slice; ticket 0
constexpr std::int32_t ExchangePending = 3;     // posted, not answered yet; ticket to go on
constexpr std::int32_t ExchangeBadReply = 4;    // the own reply fails the reply test
constexpr std::int32_t ExchangeNoServer = 5;    // StartClient failed: no server runs
constexpr std::int32_t ExchangeLost = 6;        // the reply was replaced before it was fetched
constexpr std::int32_t ExchangeRefused = 7;     // the server is shutting down: not posted
constexpr std::int32_t ExchangeBadRequest = 8;  // third output: which rule (below)
constexpr std::int32_t ExchangeOldServer = 9;   // the server does not hand back a post's
                                                // identity (an earlier release): not posted

// The third output of a badRequest status: the rule the call broke.
constexpr std::int32_t RuleCallForm = 1;   // more than four arguments, a bad ticket or slice
constexpr std::int32_t RuleNotDouble = 2;  // the request is not a (full) double array
constexpr std::int32_t RuleTooLong = 3;    // more than 131 elements
constexpr std::int32_t RuleTooShort = 4;   // fewer than 4 elements
constexpr std::int32_t RuleLength = 5;     // element 2 is not the element count - 3
constexpr std::int32_t RuleCommand = 6;    // element 1 is neither 17 nor 18
constexpr std::int32_t RuleRange = 7;      // a value outside 0 to 255
constexpr std::int32_t RuleWhole = 8;      // a value that is not a whole number
constexpr std::int32_t RuleChecksum = 9;   // the last element is not the checksum
constexpr std::int32_t RuleMatrix = 10;    // a matrix, not a row or a column

// The first output of the state mode: how the server's record was found.
constexpr std::int32_t StatusRunning = 0;
constexpr std::int32_t StatusNoServer = 1;
constexpr std::int32_t StatusNoRecord = 2;
constexpr std::int32_t StatusUnreadable = 3;
constexpr std::int32_t StatusEarlier = 4;

// Positions in the numbers row (0-based here, 1-based in MATLAB).
constexpr int kStatusProcessId = 0;
constexpr int kStatusStartedAt = 1;  // seconds since 1970-01-01 UTC
constexpr int kStatusUptime = 2;     // seconds
constexpr int kStatusLateMs = 3;
constexpr int kStatusExchanges = 4;
constexpr int kStatusPortOpen = 5;      // 1 or 0
constexpr int kStatusLastErrorAt = 6;   // as kStatusStartedAt; 0: none
constexpr int kStatusBroken = 7;        // 8 counts, in BrokenCause's order
constexpr int kStatusAnswerMs = 15;     // the answer wait; 0 from a server of 1.4.0
constexpr int kStatusBaudRate = 16;     // the line's rate; 0 as kStatusAnswerMs
constexpr int kStatusLookedAgoMs = 17;  // since the last look; -1: not told
constexpr int kStatusLookOverdue = 18;  // 1: stopped or hung, else 0
constexpr int kStatusNumberCount = 19;
