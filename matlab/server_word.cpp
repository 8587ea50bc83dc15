// The server's word on a session's own post, read from the state record
// as vantrix(6) reads it: no channel, no lock, nothing posted.
#include "matlab/server_word.h"

#include <cstdio>

#include "channel/server_state.h"
#include "platform/sleep.h"

namespace {

// What a user can do about each cause, in BrokenCause's order.
const char* FixFor(std::int32_t cause) {
  // The caller has already tested the cause against kBrokenCauseCount. With no default here, a
  // cause added to the enum without words of its own falls through to the empty string below.
  switch (static_cast<BrokenCause>(cause)) {
    case BrokenCause::Silent:
      return "Check that the controller is on and wired to the server's port; a slow one needs "
             "the server's --answer-ms raised.";
    case BrokenCause::BrokeOff:
      return "Check the cable; a controller that pauses within its answer needs the server's "
             "--answer-ms raised.";
    case BrokenCause::Oversize:
      return "Check the cable and the line's settings (noise garbles the count), then the "
             "controller.";
    case BrokenCause::BadChecksum:
      return "Check the cable for noise, then repeat the request.";
    case BrokenCause::PortFailed:
      return "Check that the device is plugged in; the server opens the port again for the next "
             "request.";
    case BrokenCause::PortGone:
      return "Plug the device back in under the same name; the server opens it again for the "
             "next request.";
    case BrokenCause::NotForDevice:
      return "Send command 17 or 18.";
    case BrokenCause::OutOfStep:
      return "An earlier answer came late: give the server a --late-ms above the controller's "
             "delay, then repeat the request.";
  }
  return "";
}

}  // namespace

// Polls, because the server records the cause only after its ready signal. The text is emptied
// before anything else can fail, so false leaves "" behind, except for size 0, where nothing may
// be written.
bool BrokenAnswerWords(std::uint64_t tag, char* text, std::size_t size) {
  if (size == 0) return false;
  text[0] = '\0';
  // Without a tag no record can be matched to the post, so this returns at once instead of polling
  // out the whole wait.
  if (tag == kNoTag) return false;
  ServerState state;
  // Looks before it sleeps, so a cause already recorded costs no delay. The limit counts sleeps of
  // 1 ms, not clock time: with 500 it gives up after 501 looks and 500 sleeps, which can last
  // longer than 500 ms.
  for (std::uint32_t waited = 0;; ++waited) {
    // Only this post's own cause: a later request's would mislead.
    if (ReadServerState(kChannelKey, state) == StateLook::Running && state.brokenTag == tag &&
        state.brokenCause >= 0 && state.brokenCause < kBrokenCauseCount) {
      break;
    }
    if (waited >= kCauseWaitMs) return false;
    platform::SleepMs(1);
  }
  std::snprintf(text, size, "iteration %u on the server's console: %s %s",
                static_cast<unsigned>(state.brokenIteration), state.lastError,
                FixFor(state.brokenCause));
  return true;
}

// Looks once and never waits, since the caller's own time has already run out.
bool UnansweredWords(char* text, std::size_t size) {
  if (size == 0) return false;
  text[0] = '\0';
  ServerState state;
  if (ReadServerState(kChannelKey, state) != StateLook::Running) return false;
  std::uint32_t agoMs = 0;
  if (!LookedAgoMs(state, platform::MonotonicMs(), &agoMs)) return false;
  // The age decides between the two texts; an agoMs of 12340 is printed as 12.3 s.
  if (LookOverdue(state, agoMs)) {
    std::snprintf(text, size,
                  "The server has not looked at the channel for %.1f s: it is stopped or hung; "
                  "restart it.",
                  agoMs / 1000.0);
  } else {
    std::snprintf(text, size,
                  "The server is working on your request: the controller is slow or silent "
                  "(raise 'Timeout', or the server's --answer-ms for a slow controller).");
  }
  return true;
}
