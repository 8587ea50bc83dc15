// The exchange mode's whole call: checks, post, reply wait in slices, fetch.
// It prints nothing and never takes a reply that carries another post's tag.
#include "matlab/exchange.h"

#include <algorithm>
#include <chrono>

#include "channel/conduit.h"
#include "channel/server_state.h"
#include "matlab/exchange_waits.h"
#include "matlab/mx_values.h"
#include "matlab/server_word.h"
#include "platform/word_wait.h"

namespace {

using Clock = ExchangeClock;

// The rule code of a request rule (contract.h).
std::int32_t RuleCode(RequestRule rule) {
  switch (rule) {
    case RequestRule::kTooLong:
      return RuleTooLong;
    case RequestRule::kTooShort:
      return RuleTooShort;
    case RequestRule::kLength:
      return RuleLength;
    case RequestRule::kCommand:
      return RuleCommand;
    case RequestRule::kRange:
      return RuleRange;
    case RequestRule::kWhole:
      return RuleWhole;
    case RequestRule::kChecksum:
      return RuleChecksum;
    case RequestRule::kKept:
      break;
  }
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

// This process's post numbers: the ticket, from which the post's tag is
// made (post_tags.h). Never 0, which means "not posted".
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
  const int ready = TakeReadyInTurn(conduit, deadline);
  if (ready == WaitShutdown) return ExchangeRefused;
  if (ready != WaitTaken) return ExchangeNotPosted;

  const std::uint32_t post = NextPostNumber();
  const Clock::time_point bound =
      std::min(Clock::now() + std::chrono::milliseconds(kAwaitedFetchBoundMs), deadline);
  for (;;) {
    std::uint32_t markWord = 0;
    const bool overwrite = Clock::now() >= bound;
    BoundLockWait(conduit, deadline);
    const PostState posted =
        conduit.Exchange().PostTagged(request, PostTag(post), overwrite, &markWord);
    if (posted == PostState::Posted) break;
    if (posted != PostState::Held || Clock::now() >= deadline) {
      conduit.ReturnReadySignal();
      return posted == PostState::Failed ? ExchangeFailed : ExchangeNotPosted;
    }
    platform::WaitWhileWordIs(conduit.Exchange().MarkWord(), markWord, MicrosecondsLeft(bound));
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
  for (int turn = 0;; ++turn) {
    std::uint32_t seen = 0;
    BoundLockWait(conduit, deadline);
    switch (conduit.Exchange().FetchTagged(tag, reply, &seen)) {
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
    if (MicrosecondsLeft(deadline) == 0) return ExchangePending;
    WaitForReply(conduit, seen, deadline, turn);
  }
}

}  // namespace

bool IsExchangeCall(int nrhs, const mxArray* prhs[], std::int32_t mode) {
  return mode == ModeExchange && nrhs >= 2 && IsDenseDouble(prhs[0]) && mxGetM(prhs[0]) == 1 &&
         mxGetN(prhs[0]) == 1;
}

std::int32_t RunExchange(const DataPackage& request, std::uint32_t ticket, std::uint32_t sliceMs,
                         DataPackage& reply, std::uint32_t* nextTicket, std::uint32_t* post) {
  if (post) *post = 0;
  const Clock::time_point deadline =
      Clock::now() + std::chrono::milliseconds(std::min(sliceMs, kExchangeSliceMs));
  *nextTicket = ticket;
  ComConduit conduit;
  if (!conduit.StartClient(kChannelKey)) {
    *nextTicket = 0;
    // A server of 1.1.0 is no channel of a session's (its names lack the
    // user id), yet it is one of an earlier release.
    ServerState state;
    return ReadServerState(kChannelKey, state) == StateLook::Earlier ? ExchangeOldServer
                                                                     : ExchangeNoServer;
  }
  if (!conduit.Session() || ServerOfEarlierRelease(conduit.Session())) {
    conduit.Shutdown();
    *nextTicket = 0;
    return ExchangeOldServer;
  }

  std::int32_t status = ExchangePending;
  if (ticket != 0 && sliceMs == 0) {
    // Given up: its answer goes to no one and holds no one off.
    status = conduit.Exchange().GiveUpTagged(PostTag(ticket)) ? ExchangeLost : ExchangeFailed;
    conduit.Shutdown();
    *nextTicket = 0;
    return status;
  }
  if (ticket == 0) status = Post(conduit, request, deadline, nextTicket);
  if (status == ExchangePending) status = AwaitReply(conduit, *nextTicket, deadline, reply);
  if (post) *post = *nextTicket;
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
    rule = IsMatrix(prhs[1]) ? RuleMatrix : RuleCode(ReadRequest(prhs[1], request).Broken());
  }
  const std::uint32_t ownTicket = ticket;
  std::uint32_t post = 0;
  if (rule == 0) status = RunExchange(request, ticket, sliceMs, reply, &ticket, &post);

  plhs[0] = Scalar(status);
  if (nlhs >= 2) {
    const bool replied = status == ExchangeAnswered;
    plhs[1] = replied ? ReplyRow(reply) : mexapi::CreateRealMatrix(0, 0);
  }
  if (nlhs >= 3) plhs[2] = Scalar(status == ExchangeBadRequest ? rule : ticket);
  if (nlhs >= 4) {
    // The server's word, for the error the m-function raises: the cause of
    // this post's bad reply, or (a post given up) why it has none yet.
    char words[kStateTextSize + 256] = "";
    if (status == ExchangeBadReply) {
      BrokenAnswerWords(PostTag(post), words, sizeof(words));
    } else if (rule == 0 && ownTicket != 0 && sliceMs == 0) {
      UnansweredWords(words, sizeof(words));
    }
    plhs[3] = CharacterRow(words);
  }
}
