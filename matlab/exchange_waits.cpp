// The exchange mode's waits for its turn and for its reply (see
// exchange_waits.h); the hints they go by are the server's due moment and
// the waiting sessions' claim (channel/turn_hints.cpp).
#include "matlab/exchange_waits.h"

#include <algorithm>

#include "matlab/exchange_timing.h"
#include "platform/sleep.h"
#include "platform/word_wait.h"

namespace {

using Clock = ExchangeClock;

std::int64_t MonotonicUsAt(Clock::time_point moment) {
  return platform::MonotonicUs() + MicrosecondsLeft(moment);
}

// Looks at *word for up to lookUs without sleeping; true once it changed.
bool LookWhileWordIs(const volatile std::uint32_t* word, std::uint32_t expected,
                     std::uint32_t lookUs) {
  const Clock::time_point end = Clock::now() + std::chrono::microseconds(lookUs);
  while (*word == expected) {
    if (Clock::now() >= end) return false;
  }
  return true;
}

// Takes the ready signal in turn: a session lets one that began to wait
// before it go first, unless no turn at all was taken for kDeferBoundMs
// (that one may have been killed while it waited).
class TurnTaker {
 public:
  TurnTaker(ComConduit& conduit, Clock::time_point deadline, bool ordered)
      : conduit_(conduit),
        deadline_(deadline),
        ordered_(ordered),
        since_(ordered ? *conduit.Exchange().ReplyNumberWord() : 0),
        lastTurn_(since_),
        deferEnd_(Clock::now() + std::chrono::milliseconds(kDeferBoundMs)) {}
  ~TurnTaker() {
    if (ordered_) conduit_.Hints().ReleaseTurnClaim(since_);
  }

  // Whether this session is the earliest waiting one now (always, where
  // turns are not ordered).
  bool Earliest() { return !ordered_ || conduit_.Hints().ClaimEarliestTurn(since_); }

  // Takes the signal when it is there and this session's turn, waiting up
  // to waitMs on the signal itself.
  int Take(std::uint32_t waitMs) {
    if (ordered_) {
      const std::uint32_t turn = *conduit_.Exchange().ReplyNumberWord();
      const Clock::time_point now = Clock::now();
      if (turn != lastTurn_) {
        lastTurn_ = turn;
        deferEnd_ = now + std::chrono::milliseconds(kDeferBoundMs);
      }
      if (!Earliest() && now < deferEnd_) return WaitFailed;
    }
    // Each take of the signal reads the shutdown flag under the lock:
    // bounded by the slice as well.
    BoundLockWait(conduit_, deadline_);
    return conduit_.WaitEvent(ServerReadyEvent, waitMs);
  }

  // Looks for the signal for lookUs.
  int LookFor(std::uint32_t lookUs) {
    const Clock::time_point end = Clock::now() + std::chrono::microseconds(lookUs);
    int ready = Take(0);
    while (ready == WaitFailed && Clock::now() < end) ready = Take(0);
    return ready;
  }

 private:
  ComConduit& conduit_;
  Clock::time_point deadline_;
  bool ordered_;
  std::uint32_t since_;
  std::uint32_t lastTurn_;
  Clock::time_point deferEnd_;
};

}  // namespace

std::uint32_t MicrosecondsLeft(Clock::time_point deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<std::uint32_t>(left) : 0u;
}

void BoundLockWait(ComConduit& conduit, Clock::time_point deadline) {
  const std::uint32_t leftUs = MicrosecondsLeft(deadline);
  conduit.Lock().SetClientWaitMs(leftUs > 1000 ? leftUs / 1000 : 1);
}

int TakeReadyInTurn(ComConduit& conduit, Clock::time_point deadline) {
  const bool ordered = platform::TimedWaitsAreFine() && conduit.Exchange().ReplyNumberWord() &&
                       conduit.Hints().AnswerDueWord();
  TurnTaker turns(conduit, deadline, ordered);
  // The server gives the ready signal microseconds after it stored the
  // previous reply, which this session may have fetched already: a few
  // looks first spare it a sleep and the wake-up after it.
  int ready = turns.LookFor(kReadySpinUs);
  const Clock::time_point bound =
      std::min(Clock::now() + std::chrono::milliseconds(kReadyWaitMs), deadline);
  while (ordered && ready == WaitFailed && Clock::now() < bound) {
    // Another session's turn: it ends with its reply stored and the ready
    // signal given. With its answer due at a moment the server told, every
    // waiter sleeps until shortly before then; with none told, the next in
    // turn waits on the signal itself, the others until the server tells
    // the next moment (a request put on the line changes the due word).
    const volatile std::uint32_t* dueWord = conduit.Hints().AnswerDueWord();
    const std::uint32_t told = *dueWord;
    const std::int64_t dueUs = conduit.Hints().AnswerDueUs();
    const std::int64_t boundUs = MonotonicUsAt(bound);
    if (dueUs != 0) {
      platform::SleepWhileWordIsUntil(dueWord, told, std::min(dueUs - kWakeAheadUs, boundUs));
    } else if (turns.Earliest()) {
      const std::uint32_t leftMs = MicrosecondsLeft(bound) / 1000;
      ready = turns.Take(std::max<std::uint32_t>(1, std::min(kTurnSleepMs, leftMs)));
      continue;
    } else {
      platform::SleepWhileWordIsUntil(dueWord, told,
                                      std::min(platform::MonotonicUs() + kTurnSleepMs * 1000,
                                               boundUs));
    }
    ready = turns.LookFor(kLookAroundDueUs);
  }
  const std::uint32_t readyWaitMs = MicrosecondsLeft(bound) / 1000;
  if (ready == WaitFailed && readyWaitMs > 0) ready = turns.Take(readyWaitMs);
  return ready;
}

void WaitForReply(ComConduit& conduit, std::uint32_t seen, Clock::time_point deadline, int turn) {
  const std::uint32_t left = MicrosecondsLeft(deadline);
  const volatile std::uint32_t* word = conduit.Exchange().ReplyNumberWord();
  if (!word || left == 0) return;
  if (platform::TimedWaitsAreFine()) {
    // A device that answers at once, before the server has told when its
    // answer is due.
    if (turn == 0) {
      LookWhileWordIs(word, seen, std::min(kFirstLookUs, left));
      return;
    }
    const std::int64_t dueUs = conduit.Hints().AnswerDueUs();
    if (dueUs != 0 && platform::SleepWhileWordIsUntil(
                          word, seen, std::min(dueUs - kWakeAheadUs, MonotonicUsAt(deadline)))) {
      return;
    }
  }
  platform::WaitWhileWordIs(word, seen, left);
}
