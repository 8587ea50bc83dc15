// vantrix(6): the server's state record as double arrays, and as the text
// `client --status` prints. It opens no channel and posts nothing.
#include "matlab/status_mode.h"

#include <string>

#include "channel/server_state.h"
#include "channel/status_report.h"
#include "matlab/mx_values.h"
#include "platform/sleep.h"

namespace {

// RunStatusCall writes the counts at kStatusBroken + i, so a cause added without moving the later
// positions would run into kStatusAnswerMs; this stops the build instead.
static_assert(kStatusBroken + kBrokenCauseCount == kStatusAnswerMs, "every count has a place");
static_assert(kStatusBaudRate + 1 == kStatusLookedAgoMs, "the look follows the rate");
// Keeps the last position written inside the row, which is created kStatusNumberCount wide.
static_assert(kStatusLookOverdue + 1 == kStatusNumberCount, "the look ends the row");

std::string CauseLabels() {
  std::string labels;
  for (int i = 0; i < kBrokenCauseCount; ++i) {
    labels += BrokenCauseName(static_cast<BrokenCause>(i));
    labels += '\n';
  }
  return labels;
}

// Maps case by case, so reordering StateLook cannot change the codes that MATLAB sees. Unreadable
// leaves the switch and shares the final return with any value not listed.
std::int32_t LookCode(StateLook look) {
  switch (look) {
    case StateLook::Running:
      return StatusRunning;
    case StateLook::NoServer:
      return StatusNoServer;
    case StateLook::NoRecord:
      return StatusNoRecord;
    case StateLook::Earlier:
      return StatusEarlier;
    case StateLook::Unreadable:
      break;
  }
  return StatusUnreadable;
}

}  // namespace

// The count is tested first, so prhs[0] is read only when it exists. The mode is already
// truncated: 6.7 passes as 6, while [6 6] is refused by its size.
bool IsStatusCall(int nrhs, const mxArray* prhs[], std::int32_t mode) {
  return nrhs == 1 && mode == ModeStatus && mxGetM(prhs[0]) == 1 && mxGetN(prhs[0]) == 1;
}

void RunStatusCall(int nlhs, mxArray* plhs[]) {
  ServerState state;
  platform::ObjectPlace place = platform::ObjectPlace::Shared;
  const StateLook look = ReadServerState(kChannelKey, state, &place);
  const bool running = look == StateLook::Running;
  // One reading serves the numbers, the liveness words and the report, so all three give the look
  // the same age.
  const std::int64_t lookedNowMs = platform::MonotonicMs();
  char folder[128] = "";
  // Emptied again on failure, so the folder output is 1x0 whatever the call left in the buffer.
  if (look == StateLook::NoServer || !platform::PlaceFolder(place, folder, sizeof(folder))) {
    folder[0] = '\0';
  }
  plhs[0] = Scalar(LookCode(look));
  if (nlhs >= 2) {
    // Without a running server the row is 1x0, not a row of zeros that could pass for real values.
    plhs[1] = mexapi::CreateRealMatrix(1, running ? kStatusNumberCount : 0);
    if (running) {
      const std::int64_t now = StateSecondsNow();
      double* numbers = mxGetPr(plhs[1]);
      numbers[kStatusProcessId] = state.processId;
      numbers[kStatusStartedAt] = static_cast<double>(state.startedAt);
      numbers[kStatusUptime] = static_cast<double>(now - state.startedAt);
      numbers[kStatusLateMs] = state.lateMs;
      numbers[kStatusExchanges] = static_cast<double>(state.exchanges);
      numbers[kStatusPortOpen] = state.portOpen ? 1 : 0;
      numbers[kStatusLastErrorAt] = static_cast<double>(state.lastErrorAt);
      for (int i = 0; i < kBrokenCauseCount; ++i) {
        numbers[kStatusBroken + i] = static_cast<double>(state.broken[i]);
      }
      numbers[kStatusAnswerMs] = state.answerMs;
      numbers[kStatusBaudRate] = state.baudRate;
      std::uint32_t agoMs = 0;
      const bool told = LookedAgoMs(state, lookedNowMs, &agoMs);
      // -1 marks that no look is told, because 0 is a real age. The overdue flag tests told first,
      // as agoMs means nothing without it.
      numbers[kStatusLookedAgoMs] = told ? static_cast<double>(agoMs) : -1.0;
      numbers[kStatusLookOverdue] = told && LookOverdue(state, agoMs) ? 1 : 0;
    }
  }
  if (nlhs >= 3) plhs[2] = CharacterRow(running ? state.port : "");
  // An earlier server's release can be given even though the rest of its record is withheld.
  const bool releaseTold = running || look == StateLook::Earlier;
  if (nlhs >= 4) plhs[3] = CharacterRow(releaseTold ? state.release : "");
  if (nlhs >= 5) plhs[4] = CharacterRow(running ? state.lastError : "");
  if (nlhs >= 6) plhs[5] = CharacterRow(folder);
  if (nlhs >= 7) {
    char live[160] = "";
    if (running) LivenessText(state, lookedNowMs, live, sizeof(live));
    plhs[6] = CharacterRow(live);
  }
  if (nlhs >= 8) plhs[7] = CharacterRow(CauseLabels().c_str());
  // The console client's own text of the same record, made at this look.
  if (nlhs >= 9) {
    const StatusReport report = DescribeStatus(look, state, StateSecondsNow(), folder, lookedNowMs);
    plhs[8] = CharacterRow(report.text.c_str());
  }
}
