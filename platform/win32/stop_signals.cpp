// Stop requests on Windows: none are caught; the server keeps no handler.
#include "platform/stop_signals.h"

namespace platform {

// No console control handler: the process ends with its console, and the
// kernel closes its named objects with it.
void WatchStopSignals(ObjectHandle, SentHangUp) {}

bool StopSignalled() { return false; }

// No SIGHUP: the log is reopened only by a new run.
bool TakeReopenRequest() { return false; }

void ForgetStopWake() {}

}  // namespace platform
