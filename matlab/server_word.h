// What the server's state record (channel/server_state.h) tells about one
// post of this session, for the errors of vantrix_exchange: the cause of
// its broken answer, and whether a server that has not answered yet is at
// work or stopped. Only double arrays go back to MATLAB: the words are a
// row of character codes, 1x0 when the record tells nothing of the post
// (then the m-function keeps its own words).
#pragma once

#include <cstddef>
#include <cstdint>

// How long a session waits for the server to count its broken answer: it
// does so after the ready signal and its console's lines.
constexpr std::uint32_t kCauseWaitMs = 500;

// The cause of the broken answer to the post tagged `tag` and its fix,
// with the iteration the server's console names; "" (false) when the
// record names another request, or none within kCauseWaitMs.
bool BrokenAnswerWords(std::uint64_t tag, char* text, std::size_t size);

// For a post that has no answer in the caller's time: the server is at
// work on it (a slow or silent controller), or has not looked at the
// channel for longer than it ever goes without (stopped or hung); "" (false)
// where the record tells no look.
bool UnansweredWords(char* text, std::size_t size);
