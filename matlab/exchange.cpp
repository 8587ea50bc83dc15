// The exchange mode's whole call: checks, post, reply wait in slices, fetch.
// It prints nothing and never takes a reply that carries another post's tag.
#include "matlab/exchange.h"

#include <algorithm>
#include <chrono>

#include "channel/conduit.h"
#include "matlab/mx_values.h"
#include "platform/sleep.h"
#include "platform/word_wait.h"

namespace {

using Clock = std::chrono::steady_clock;

std::uint32_t MicrosecondsLeft(Clock::time_point deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<std::uint32_t>(left) : 0u;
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

// Sleeps while *word holds `expected` until shortly before the answer on
// the line is due (not past the deadline); false, at once, when the server
// tells no moment far enough ahead or the platform cannot sleep that
// finely.
bool SleepUntilShortlyBeforeDue(const ComConduit& conduit, const volatile std::uint32_t* word,
                                std::uint32_t expected, Clock::time_point deadline) {
  const std::int64_t dueUs = conduit.AnswerDueUs();
  if (dueUs == 0) return false;
  const std::int64_t deadlineUs = platform::MonotonicUs() + MicrosecondsLeft(deadline);
  return platform::SleepWhileWordIsUntil(word, expected,
                                         std::min(dueUs - kWakeAheadUs, deadlineUs));
}

// The rule a refused request broke, in the order the send mode reports them.
std::int32_t BrokenRule(const RequestFlaws& flaws) {
  if (flaws.matrix) return RuleMatrix;
  if (flaws.tooLong) return RuleTooLong;
  if (flaws.tooShort) return RuleTooShort;
  if (flaws.lengthElement) return RuleLength;
  if (flaws.incorrectHead) return RuleCommand;
  if (flaws.outOfRange) return RuleRange;
  if (flaws.notWhole) return RuleWhole;
  if (flaws.badChecksum) return RuleChecksum;
  return 0;
}

// A whole 1x1 double from `low` to `high`: a ticket (a post number, 0 to
// 2^32 - 1) or a slice in ms (0 to kExchangeSliceMs; 0 gives a post up).
bool ReadWhole(const mxArray* argument, double low, double high, std::uint32_t* whole) {
  if (!IsDenseDouble(argument) || mxGetM(argument) != 1 || mxGetN(argument) != 1) return false;
  const double* value = mxGetPr(argument);
  if (!value || !(*value >= low && *value <= high)) return false;
  const auto truncated = static_cast<std::uint32_t>(*value);
  if (static_cast<double>(truncated) != *value) return false;
  *whole = truncated;
  return true;
}

// Every wait for the lock ends with the call's slice: a holder that is
// stopped makes the call return in time (and the next one try again), never
// hold MATLAB for the client end's full lock wait.
void BoundLockWait(ComConduit& conduit, Clock::time_point deadline) {
  const std::uint32_t leftUs = MicrosecondsLeft(deadline);
  conduit.SetClientLockWaitMs(leftUs > 1000 ? leftUs / 1000 : 1);
}

// This process's post numbers: the ticket, from which the post's tag is
// made (post_record.h). Never 0, which means "not posted".
std::uint32_t postCount = 0;

std::uint32_t NextPostNumber() {
  postCount = postCount + 1u == 0 ? 1u : postCount + 1u;
  return postCount;
}

// Takes the ready signal, waiting up to kReadyWaitMs, and posts the request
// with its tag and the mark. Another session's awaited reply that is still
// in the block is given kAwaitedFetchBoundMs to be fetched; after that it
// is overwritten (and that session sees it lost). A ready signal taken for a
// post that cannot be made within the call is given back.
std::int32_t Post(ComConduit& conduit, const DataPackage& request, Clock::time_point deadline,
                  std::uint32_t* ticket) {
  // The server gives the ready signal microseconds after it stored the
  // previous reply, which this session may have fetched already: a few
  // looks first spare it a sleep and the wake-up after it.
  const Clock::time_point spinEnd = Clock::now() + std::chrono::microseconds(kReadySpinUs);
  // Each take of the signal reads the shutdown flag under the lock: bounded
  // by the slice as well.
  auto takeReady = [&](std::uint32_t waitMs) {
    BoundLockWait(conduit, deadline);
    return conduit.WaitEvent(ServerReadyEvent, waitMs);
  };
  // Sessions take their turns in the order they began to wait for them
  // (where waits are fine enough to look at the moment a turn comes): one
  // that has waited longer is let go first, unless it seems to have gone
  // away (no turn taken by anyone for kDeferBoundMs).
  const bool ordered = platform::TimedWaitsAreFine() && conduit.ReplyNumberWord();
  const std::uint32_t since = ordered ? *conduit.ReplyNumberWord() : 0;
  Clock::time_point deferEnd = Clock::now() + std::chrono::milliseconds(kDeferBoundMs);
  std::uint32_t lastTurn = since;
  auto takeInTurn = [&] {
    if (ordered) {
      const std::uint32_t turn = *conduit.ReplyNumberWord();
      const Clock::time_point now = Clock::now();
      if (turn != lastTurn) {
        lastTurn = turn;
        deferEnd = now + std::chrono::milliseconds(kDeferBoundMs);
      }
      if (!conduit.ClaimEarliestTurn(since) && now < deferEnd) return static_cast<int>(WaitFailed);
    }
    return takeReady(0);
  };
  int ready = takeInTurn();
  while (ready == WaitFailed && Clock::now() < spinEnd) ready = takeInTurn();
  const Clock::time_point readyBound =
      std::min(Clock::now() + std::chrono::milliseconds(kReadyWaitMs), deadline);
  if (ordered) {
    // Another session's turn: it ends with the reply stored, just before
    // the ready signal. Every waiting session sleeps until shortly before
    // the answer on the line is due (or, with none on the line, until the
    // next reply), then looks: all alike, so that no waiter's turn is
    // taken again and again by one that happened to be looking.
    while (ready == WaitFailed && Clock::now() < readyBound) {
      const volatile std::uint32_t* word = conduit.ReplyNumberWord();
      if (!word) break;
      const std::uint32_t seen = *word;
      const std::int64_t due = conduit.AnswerDueUs();
      const std::int64_t nowUs = platform::MonotonicUs();
      const std::int64_t wakeUs =
          std::min(due ? due - kWakeAheadUs : nowUs + kTurnSleepUs,
                   nowUs + static_cast<std::int64_t>(MicrosecondsLeft(readyBound)));
      platform::SleepWhileWordIsUntil(word, seen, wakeUs);
      const Clock::time_point lookEnd =
          Clock::now() + std::chrono::microseconds(kLookAroundDueUs);
      while (ready == WaitFailed && Clock::now() < lookEnd) ready = takeInTurn();
    }
    conduit.ReleaseTurnClaim(since);
  }
  const std::uint32_t readyWaitMs = MicrosecondsLeft(readyBound) / 1000;
  if (ready == WaitFailed && readyWaitMs > 0) ready = takeReady(readyWaitMs);
  if (ready == WaitShutdown) return ExchangeRefused;
  if (ready != WaitTaken) return ExchangeNotPosted;

  const std::uint32_t post = NextPostNumber();
  const Clock::time_point bound =
      std::min(Clock::now() + std::chrono::milliseconds(kAwaitedFetchBoundMs), deadline);
  for (;;) {
    std::uint32_t markWord = 0;
    const bool overwrite = Clock::now() >= bound;
    BoundLockWait(conduit, deadline);
    const PostState posted = conduit.PostTagged(request, PostTag(post), overwrite, &markWord);
    if (posted == PostState::Posted) break;
    if (posted != PostState::Held || Clock::now() >= deadline) {
      conduit.ReturnReadySignal();
      return posted == PostState::Failed ? ExchangeFailed : ExchangeNotPosted;
    }
    platform::WaitWhileWordIs(conduit.MarkWord(), markWord, MicrosecondsLeft(bound));
  }
  *ticket = post;
  // A signal that fails leaves the request in the block, which the server
  // relays all the same once this call has let go of the channel.
  conduit.CauseEvent(RequestEvent);
  return ExchangePending;
}

// Waits until the block holds the reply to post `ticket`, or the deadline.
std::int32_t AwaitReply(ComConduit& conduit, std::uint32_t ticket, Clock::time_point deadline,
                        DataPackage& reply) {
  const std::uint64_t tag = PostTag(ticket);
  bool looked = false;
  for (;;) {
    std::uint32_t seen = 0;
    BoundLockWait(conduit, deadline);
    switch (conduit.FetchTagged(tag, reply, &seen)) {
      case ReplyState::Mine:
        return IsAcceptedReply(reply) ? ExchangeAnswered : ExchangeBadReply;
      case ReplyState::Lost:
        return ExchangeLost;
      case ReplyState::Failed:
        return ExchangeFailed;
      case ReplyState::Busy:
      case ReplyState::Pending:
        break;
    }
    const std::uint32_t left = MicrosecondsLeft(deadline);
    if (left == 0) return ExchangePending;
    const volatile std::uint32_t* word = conduit.ReplyNumberWord();
    if (!looked) {
      // A device that answers at once, before the server's due moment.
      looked = true;
      LookWhileWordIs(word, seen, std::min(kFirstLookUs, left));
      continue;
    }
    if (SleepUntilShortlyBeforeDue(conduit, word, seen, deadline)) continue;
    platform::WaitWhileWordIs(word, seen, left);
  }
}

}  // namespace

bool IsExchangeCall(int nrhs, const mxArray* prhs[], std::int32_t mode) {
  return mode == ModeExchange && nrhs >= 2 && IsDenseDouble(prhs[0]) && mxGetM(prhs[0]) == 1 &&
         mxGetN(prhs[0]) == 1;
}

std::int32_t RunExchange(const DataPackage& request, std::uint32_t ticket, std::uint32_t sliceMs,
                         DataPackage& reply, std::uint32_t* nextTicket) {
  const Clock::time_point deadline =
      Clock::now() + std::chrono::milliseconds(std::min(sliceMs, kExchangeSliceMs));
  *nextTicket = ticket;
  ComConduit conduit;
  if (!conduit.StartClient(kChannelKey)) {
    *nextTicket = 0;
    return ExchangeNoServer;
  }
  if (!conduit.HasPostRecord()) {
    conduit.Shutdown();
    *nextTicket = 0;
    return ExchangeOldServer;
  }

  std::int32_t status = ExchangePending;
  if (ticket != 0 && sliceMs == 0) {
    // Given up: its answer goes to no one and holds no one off.
    status = conduit.GiveUpTagged(PostTag(ticket)) ? ExchangeLost : ExchangeFailed;
    conduit.Shutdown();
    *nextTicket = 0;
    return status;
  }
  if (ticket == 0) status = Post(conduit, request, deadline, nextTicket);
  if (status == ExchangePending) status = AwaitReply(conduit, *nextTicket, deadline, reply);
  // A ticket stays good while its reply may still come.
  if (status != ExchangePending && status != ExchangeFailed) *nextTicket = 0;

  // A failed close changes nothing that the outcome says about the reply.
  conduit.Shutdown();
  return status;
}

void RunExchangeCall(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  std::int32_t status = ExchangeBadRequest;
  std::int32_t rule = 0;
  std::uint32_t ticket = 0;
  std::uint32_t sliceMs = kExchangeSliceMs;
  DataPackage request = {};
  DataPackage reply = {};

  if (nrhs > 4 || (nrhs >= 3 && !ReadWhole(prhs[2], 0.0, 4294967295.0, &ticket)) ||
      (nrhs == 4 && !ReadWhole(prhs[3], ticket ? 0.0 : 1.0, kExchangeSliceMs, &sliceMs))) {
    rule = RuleCallForm;
  } else if (!IsDenseDouble(prhs[1])) {
    rule = RuleNotDouble;
  } else {
    rule = BrokenRule(ReadRequest(prhs[1], request));
  }
  if (rule == 0) status = RunExchange(request, ticket, sliceMs, reply, &ticket);

  plhs[0] = Scalar(status);
  if (nlhs >= 2) {
    const bool replied = status == ExchangeAnswered;
    plhs[1] = replied ? ReplyRow(reply) : mexapi::CreateRealMatrix(0, 0);
  }
  if (nlhs >= 3) plhs[2] = Scalar(status == ExchangeBadRequest ? rule : ticket);
}
