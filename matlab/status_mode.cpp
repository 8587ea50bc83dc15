// vantrix(6): the server's state record as double arrays. It opens no
// channel and posts nothing.
#include "matlab/status_mode.h"

#include <cstring>

#include "channel/server_state.h"
#include "matlab/mx_values.h"

namespace {

static_assert(kStatusBroken + kBrokenCauseCount == kStatusAnswerMs, "every count has a place");
static_assert(kStatusBaudRate + 1 == kStatusNumberCount, "the rate ends the row");

mxArray* CharacterRow(const char* text) {
  const std::size_t length = std::strlen(text);
  mxArray* row = mexapi::CreateRealMatrix(1, length);
  double* values = mxGetPr(row);
  for (std::size_t i = 0; i < length; ++i) values[i] = static_cast<unsigned char>(text[i]);
  return row;
}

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

bool IsStatusCall(int nrhs, const mxArray* prhs[], std::int32_t mode) {
  return nrhs == 1 && mode == ModeStatus && mxGetM(prhs[0]) == 1 && mxGetN(prhs[0]) == 1;
}

void RunStatusCall(int nlhs, mxArray* plhs[]) {
  ServerState state;
  platform::ObjectPlace place = platform::ObjectPlace::Shared;
  const StateLook look = ReadServerState(kChannelKey, state, &place);
  const bool running = look == StateLook::Running;
  char folder[128] = "";
  if (look == StateLook::NoServer || !platform::PlaceFolder(place, folder, sizeof(folder))) {
    folder[0] = '\0';
  }
  plhs[0] = Scalar(LookCode(look));
  if (nlhs >= 2) {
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
    }
  }
  if (nlhs >= 3) plhs[2] = CharacterRow(running ? state.port : "");
  const bool releaseTold = running || look == StateLook::Earlier;
  if (nlhs >= 4) plhs[3] = CharacterRow(releaseTold ? state.release : "");
  if (nlhs >= 5) plhs[4] = CharacterRow(running ? state.lastError : "");
  if (nlhs >= 6) plhs[5] = CharacterRow(folder);
}
