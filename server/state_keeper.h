// What the server keeps of its own state and publishes in the channel's
// state record (channel/server_state.h) for `client --status` and
// `vantrix_status`: set at start, counted after every exchange, after the
// ready signal, so that a look costs the exchange nothing.
#pragma once

#include <string>

#include "channel/server_state.h"
#include "server/device_link.h"

class StateKeeper {
 public:
  // Opens the record of the channel StartServer made and publishes the
  // start: process, port, release, late bound, answer wait, the line's
  // rate, the time. What an earlier
  // server left in it goes to `left` first (false there: none left); the
  // last request it knew of stays in the record until this server writes
  // one, so that a server after this one, if this one ends before its first
  // write, still waits for that request's answer.
  bool Start(const ChannelKey& key, platform::ObjectPlace place, const std::string& port,
             int lateMs, int answerMs, std::uint32_t baudRate, ServerState& left, bool& found);
  // A request is about to go on the line (`atMs`: platform::MonotonicMs).
  void NoteWrite(std::int64_t atMs);
  // DeviceLink's write note, with the keeper as its context.
  static void NoteWriteOf(void* keeper, std::int64_t atMs) {
    static_cast<StateKeeper*>(keeper)->NoteWrite(atMs);
  }
  // The server looked at the channel for a request (`atMs`:
  // platform::MonotonicMs): one word, as often as it wakes.
  void NoteLook(std::int64_t atMs);
  // The longest the server goes from its last look to the next (its
  // slice, or the bound of the exchange it starts).
  void NoteLookGap(std::uint32_t gapMs);
  // One exchange: counted, with its broken answer's cause and the error's
  // text (`causeText`, without "Cause: ") as the last error, and the
  // request it broke (its post's `tag`, the server's `iteration`).
  void Count(const ExchangeReport& report, const std::string& causeText, std::uint64_t tag = 0,
             std::int32_t iteration = 0);
  void Stop() { writer_.Close(); }

  const ServerState& State() const { return state_; }

 private:
  void CarryLastWrite(const ServerState& left);

  ServerStateWriter writer_;
  ServerState state_;
};

// How long an exchange may keep the server from looking at the channel:
// the wait for an earlier answer, the answer's reads and the quarantine,
// by the late bound and the answer wait (ms).
std::uint32_t ExchangeLookGapMs(int lateMs, int answerMs);

// The cause an exchange's fault counts under; false for None.
bool BrokenCauseOf(AnswerFault fault, BrokenCause* cause);
