// The hints' words: the due moment's low 32 bits, and the claim's reply
// count; both written with atomic stores.
#include "channel/turn_hints.h"

#include "platform/sleep.h"
#include "platform/word_wait.h"

namespace {

volatile std::uint32_t* AnswerDueOf(SessionObject* session) { return &session->answerDue; }
volatile std::uint32_t* EarliestTurnOf(SessionObject* session) { return &session->earliestTurn; }

// The due moment is told by the low 32 bits of its microseconds (a 32-bit
// word, the same for 32-bit and 64-bit processes).
constexpr std::int64_t kFarthestHintUs = 1000000;
// A claim this many replies old is of a session that is no longer waiting.
constexpr std::int32_t kStaleTurnReplies = 16;

}  // namespace

// The word 0 tells no moment: a moment whose low bits are 0 is told as 1.
void TurnHints::PublishAnswerDue(std::int64_t dueUs) {
  if (!session_) return;
  const auto low = static_cast<std::uint32_t>(dueUs);
  volatile std::uint32_t* word = AnswerDueOf(session_);
  const std::uint32_t told = dueUs == 0 ? 0u : (low ? low : 1u);
  if (*word == told) return;
  __atomic_store_n(word, told, __ATOMIC_RELAXED);
  // Only where sessions sleep on it (elsewhere a wake would reach the
  // waiters of every word of the channel).
  if (platform::TimedWaitsAreFine()) platform::WakeWordWaiters(word);
}

const volatile std::uint32_t* TurnHints::AnswerDueWord() const {
  return session_ ? AnswerDueOf(session_) : nullptr;
}

std::int64_t TurnHints::AnswerDueUs() const {
  if (!session_) return 0;
  const std::uint32_t due = __atomic_load_n(AnswerDueOf(session_), __ATOMIC_RELAXED);
  if (due == 0) return 0;
  const std::int64_t now = platform::MonotonicUs();
  const auto ahead = static_cast<std::int32_t>(due - static_cast<std::uint32_t>(now));
  return ahead > 0 && ahead <= kFarthestHintUs ? now + ahead : 0;
}

// Reply counts are never 0 (NextReplyNumber), so 0 is no claim; counts
// are compared by their difference, which wraps as they do.
bool TurnHints::ClaimEarliestTurn(std::uint32_t since) {
  if (!session_ || !block_ || since == 0) return true;
  volatile std::uint32_t* claim = EarliestTurnOf(session_);
  const std::uint32_t now = block_->ReplyNumber();
  std::uint32_t told = __atomic_load_n(claim, __ATOMIC_ACQUIRE);
  for (;;) {
    if (told == since) return true;
    const bool stale = told != 0 && static_cast<std::int32_t>(now - told) > kStaleTurnReplies;
    const bool later = told != 0 && static_cast<std::int32_t>(told - since) > 0;
    if (told != 0 && !stale && !later) return false;
    if (__atomic_compare_exchange_n(claim, &told, since, false, __ATOMIC_ACQ_REL,
                                    __ATOMIC_ACQUIRE)) {
      return true;
    }
  }
}

void TurnHints::ResetTurnHints() {
  if (!session_) return;
  PublishAnswerDue(0);
  __atomic_store_n(EarliestTurnOf(session_), 0u, __ATOMIC_RELEASE);
}

void TurnHints::ReleaseTurnClaim(std::uint32_t since) {
  if (!session_ || since == 0) return;
  std::uint32_t told = since;
  __atomic_compare_exchange_n(EarliestTurnOf(session_), &told, 0u, false, __ATOMIC_ACQ_REL,
                              __ATOMIC_ACQUIRE);
}
