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
  // One exchange: counted, with its broken answer's cause and the error's
  // text (`causeText`, without "Cause: ") as the last error.
  void Count(const ExchangeReport& report, const std::string& causeText);
  void Stop() { writer_.Close(); }

  const ServerState& State() const { return state_; }

 private:
  void CarryLastWrite(const ServerState& left);

  ServerStateWriter writer_;
  ServerState state_;
};

// The cause an exchange's fault counts under; false for None.
bool BrokenCauseOf(AnswerFault fault, BrokenCause* cause);
