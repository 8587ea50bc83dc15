// The hints in the session object that sessions and the server read and
// write without the lock: the answer's due moment, written by the server as
// it puts a request on the line, and the earliest waiting session's claim to
// the next turn. Only hints of when to look and who goes first: an exchange
// is never decided by them.
#pragma once

#include <cstdint>

#include "channel/shared_layout.h"

class TurnHints {
 public:
  TurnHints() = default;
  TurnHints(const TurnHints&) = delete;
  TurnHints& operator=(const TurnHints&) = delete;

  // The session object and the block of a started channel (the former
  // nullptr where a client found none).
  void Attach(SessionObject* session, const ChannelBlock* block) {
    session_ = session;
    block_ = block;
  }
  void Detach() { Attach(nullptr, nullptr); }

  // When the answer to the request on the line can have come at the
  // earliest (platform::MonotonicUs), as the server tells it when it writes
  // a request: a hint for a session that waits for that answer, or for its
  // turn after it, to be back on the processor by then; 0 once the answer
  // is in. 0 from AnswerDueUs when none is told, or the moment is past or
  // more than a second away.
  // Sessions may sleep on AnswerDueWord() (nullptr when not started) until
  // the server tells another moment: PublishAnswerDue wakes them.
  void PublishAnswerDue(std::int64_t dueUs);
  std::int64_t AnswerDueUs() const;
  const volatile std::uint32_t* AnswerDueWord() const;
  // The order of the sessions that wait for their turn (the ready signal),
  // each named by the reply count when it began to wait: the earliest takes
  // the next turn. ClaimEarliestTurn(since) tells `since` as the earliest
  // unless an earlier claim is told, and says whether `since` is the
  // earliest now; a claim kStaleTurnReplies replies old is of a session
  // that went away, and is taken over. ReleaseTurnClaim clears a claim of
  // `since` once its turn is taken or given up.
  bool ClaimEarliestTurn(std::uint32_t since);
  void ReleaseTurnClaim(std::uint32_t since);
  // Both hints cleared: the server's start state.
  void ResetTurnHints();

 private:
  SessionObject* session_ = nullptr;
  const ChannelBlock* block_ = nullptr;
};
