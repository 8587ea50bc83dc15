// Stop requests from outside the process: on POSIX the signals a terminal or
// a service manager sends (SIGINT, SIGTERM, SIGHUP). The handler only records
// the request and releases a semaphore the program waits on, so that its wait
// returns; whatever the request leads to runs on the program's own thread.
// Win32 installs nothing: a console program there ends with its console.
#pragma once

#include "platform/named_objects.h"

namespace platform {

// From now on a stop signal sets the flag and releases `wake` (a semaphore
// handle of this process). Call once.
void WatchStopSignals(ObjectHandle wake);
// Whether a stop signal has arrived since WatchStopSignals.
bool StopSignalled();
// `wake` is not touched once this returns (it may then be closed); later
// signals still only set the flag.
void ForgetStopWake();

}  // namespace platform
