// Stop requests from outside the process: on POSIX the signals a terminal or
// a service manager sends (SIGINT, SIGTERM, SIGHUP). The handler only records
// the request and releases a semaphore the program waits on, so that its wait
// returns; whatever the request leads to runs on the program's own thread.
// Win32 installs nothing: a console program there ends with its console.
// A SIGHUP that a process sends (kill -HUP, logrotate, systemctl reload) can
// instead ask for the log to be reopened; a terminal's hang-up, which the
// kernel sends, always ends the run.
#pragma once

#include "platform/object_handle.h"

namespace platform {

enum class SentHangUp { Stops, ReopensLog };

// From now on a stop signal sets the flag and releases `wake` (a semaphore
// handle of this process). Call once.
void WatchStopSignals(ObjectHandle wake, SentHangUp sentHangUp = SentHangUp::Stops);
// Whether a stop signal has arrived since WatchStopSignals.
bool StopSignalled();
// Whether a sent SIGHUP asked for the log to be reopened since the last call
// (SentHangUp::ReopensLog); the request is taken with the answer. It wakes
// nobody: the program looks between its waits.
bool TakeReopenRequest();
// `wake` is not touched once this returns (it may then be closed); later
// signals still only set the flag.
void ForgetStopWake();

}  // namespace platform
