// Keeping the server's counts and publishing them in the state record; it
// writes after the ready signal, so a look never slows an exchange.
#include "server/state_keeper.h"

#include <algorithm>
#include <cstdio>

#include "command_line/release.h"
#include "platform/process_id.h"
#include "platform/sleep.h"
#include "platform/system_error.h"

// Holds the server's state in one struct, state_, and copies it to the shared record through
// writer_. Start fills the struct, reads what an earlier server left and only then publishes the
// whole. During the run, the Note methods each update state_ and publish just their own fields,
// while Count tallies a finished exchange and publishes everything again. A fault is first mapped
// to the cause it is counted under; None gives false and leaves the cause unset.
bool BrokenCauseOf(AnswerFault fault, BrokenCause* cause) {
  switch (fault) {
    case AnswerFault::None:
      return false;
    case AnswerFault::NotForDevice:
      *cause = BrokenCause::NotForDevice;
      return true;
    case AnswerFault::Silent:
      *cause = BrokenCause::Silent;
      return true;
    case AnswerFault::BrokeOff:
      *cause = BrokenCause::BrokeOff;
      return true;
    case AnswerFault::Oversize:
      *cause = BrokenCause::Oversize;
      return true;
    case AnswerFault::PortFailed:
      *cause = BrokenCause::PortFailed;
      return true;
    case AnswerFault::PortGone:
      *cause = BrokenCause::PortGone;
      return true;
    case AnswerFault::BadChecksum:
      *cause = BrokenCause::BadChecksum;
      return true;
    case AnswerFault::OutOfStep:
      *cause = BrokenCause::OutOfStep;
      return true;
  }
  return false;
}

bool StateKeeper::Start(const ChannelKey& key, platform::ObjectPlace place, const std::string& port,
                        int lateMs, int answerMs, std::uint32_t baudRate, ServerState& left,
                        bool& found) {
  // Cleared before anything can fail, so a false return also means that nothing was found.
  found = false;
  state_ = ServerState{};
  state_.processId = platform::CurrentProcessId();
  state_.lateMs = static_cast<std::uint32_t>(lateMs);
  state_.lastWriteLateMs = state_.lateMs;
  state_.answerMs = static_cast<std::uint32_t>(answerMs);
  state_.baudRate = baudRate;
  state_.startedAt = StateSecondsNow();
  const auto lookedMs = static_cast<std::uint32_t>(platform::MonotonicMs());
  state_.lastLookedMs = lookedMs ? lookedMs : 1u;
  state_.portOpen = true;
  SetStateText(state_.port, sizeof(state_.port), port.c_str());
  SetStateText(state_.release, sizeof(state_.release), VANTRIX_RELEASE);
  // state_ is filled by now, so State() gives this run's values even when the record cannot be
  // opened.
  if (!writer_.Open(key, place)) return false;
  // Read before the Publish below, which writes the whole of state_ over the record.
  found = writer_.ReadLeftRecord(left);
  if (found) CarryLastWrite(left);
  writer_.Publish(state_);
  return true;
}

void StateKeeper::NoteLook(std::int64_t atMs) {
  const auto low = static_cast<std::uint32_t>(atMs);
  // Zero is kept out of the stored moment: a clock whose low 32 bits are 0 is stored as 1, one
  // millisecond off. state_ is updated too, or the next full Publish would put an older look back.
  state_.lastLookedMs = low ? low : 1u;
  writer_.PublishLastLook(state_.lastLookedMs);
}

void StateKeeper::NoteLookGap(std::uint32_t gapMs) {
  state_.lookGapMs = gapMs;
  writer_.PublishLookGap(gapMs);
}

// Twice the late bound with its quiet and overrun (the wait for an earlier
// answer before the write, the quarantine after a broken answer), and a
// few answer waits for the answer's own reads.
std::uint32_t ExchangeLookGapMs(int lateMs, int answerMs) {
  const std::int64_t quiet = std::max<std::int64_t>(kQuarantineQuietMs, answerMs);
  const std::int64_t gap = 2 * (lateMs + quiet + kQuarantineOverrunMs) + 4 * answerMs;
  return static_cast<std::uint32_t>(std::min<std::int64_t>(gap, 0x7FFFFFFF));
}

void StateKeeper::NoteWrite(std::int64_t atMs) {
  const auto low = static_cast<std::uint32_t>(atMs);
  // 0 here means that no write is known, so a real moment of 0 becomes 1.
  state_.lastWriteMs = low ? low : 1u;
  // Replaces a bound that may have been carried over from the earlier server along with its last
  // write.
  state_.lastWriteLateMs = state_.lateMs;
  writer_.PublishLastWrite(state_.lastWriteMs, state_.lastWriteLateMs);
}

// An earlier release's record tells no moment: its last request counts as
// written now.
void StateKeeper::CarryLastWrite(const ServerState& left) {
  std::uint32_t writtenMs = left.lastWriteMs;
  if (writtenMs == 0 && left.lastWriteLateMs == 0 && left.exchanges > 0) {
    writtenMs = static_cast<std::uint32_t>(platform::MonotonicMs());
    if (writtenMs == 0) writtenMs = 1;
  }
  // With no request known, the values that Start set stay as they are.
  if (writtenMs == 0) return;
  state_.lastWriteMs = writtenMs;
  state_.lastWriteLateMs = left.lastWriteLateMs ? left.lastWriteLateMs : left.lateMs;
}

void StateKeeper::Count(const ExchangeReport& report, const std::string& causeText,
                        std::uint64_t tag, std::int32_t iteration) {
  ++state_.exchanges;
  // The order matters: a port reopened and then failed within the same exchange ends up as closed.
  if (report.reopened) state_.portOpen = true;
  if (report.failed || report.fault == AnswerFault::PortGone) state_.portOpen = false;
  BrokenCause cause;
  if (BrokenCauseOf(report.fault, &cause)) {
    ++state_.broken[static_cast<int>(cause)];
    state_.lastErrorAt = StateSecondsNow();
    state_.brokenTag = tag;
    state_.brokenIteration = static_cast<std::uint32_t>(iteration);
    state_.brokenCause = static_cast<std::int32_t>(cause);
    // A failed port call gets its own text, such as "can't read from the com port: read failed
    // with error 5: ..."; other faults use the caller's causeText. snprintf cuts it to
    // kStateTextSize.
    if (report.failed) {
      char text[kStateTextSize];
      const std::string meaning = platform::ErrorText(report.failure.error);
      std::snprintf(text, sizeof(text), "can't %s the com port: %s failed with error %d%s%s",
                    report.failedWriting ? "write to" : "read from", report.failure.call,
                    report.failure.error, meaning.empty() ? "" : ": ", meaning.c_str());
      SetStateText(state_.lastError, sizeof(state_.lastError), text);
    } else {
      SetStateText(state_.lastError, sizeof(state_.lastError), causeText.c_str());
    }
  }
  // Published after good exchanges too, since the count has changed; the last error stays in the
  // record until another replaces it.
  writer_.Publish(state_);
}
