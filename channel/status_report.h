// What `client --status` and `vantrix_status` print: the server's state
// record as a person reads it, one labelled line each, and the exit code
// that goes with it.
#pragma once

#include <cstdint>
#include <string>

#include "channel/server_state.h"

struct StatusReport {
  std::string text;
  int exitCode;  // 0: a server runs; 1: none does, or its state cannot be read
};

// `now` in seconds since 1970, as the record's times; `folder` where the
// channel lives ("/run/user/1000"; "" where no folder is known); `nowMs`
// the monotonic milliseconds (platform::MonotonicMs) the last look is
// measured by.
StatusReport DescribeStatus(StateLook look, const ServerState& state, std::int64_t now,
                            const std::string& folder = "", std::int64_t nowMs = 0);

// The line that names a server of an earlier release (StateLook::Earlier)
// and what to do about it.
std::string EarlierServerLine(const ServerState& state);

// "2 h 03 min 12 s", "5 min 00 s", "42 s".
std::string Duration(std::int64_t seconds);
