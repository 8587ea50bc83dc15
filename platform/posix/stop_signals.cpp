// SIGINT, SIGTERM and SIGHUP on POSIX: the handler only records the request
// and wakes the server's wait; it never does the shutdown itself.
#include "platform/stop_signals.h"

#include <signal.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <initializer_list>

namespace platform {
namespace {

volatile sig_atomic_t stopSignalled = 0;
// The handler interrupts the program's one thread, so it never runs in the
// middle of ForgetStopWake: a load that sees the handle sees an open one.
std::atomic<ObjectHandle> stopWake{nullptr};
static_assert(std::atomic<ObjectHandle>::is_always_lock_free, "usable in a signal handler");

// Async-signal-safe: a release is atomic operations and one futex call.
void OnStopSignal(int) {
  const int savedErrno = errno;
  stopSignalled = 1;
  const ObjectHandle wake = stopWake.load();
  if (wake) ReleaseNamedSemaphore(wake);
  errno = savedErrno;
}

}  // namespace

void WatchStopSignals(ObjectHandle wake) {
  stopWake.store(wake);
  struct sigaction action;
  std::memset(&action, 0, sizeof(action));
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  // Console writes and waits go on where the signal found them; reads and
  // the pause keep their own time limits across it.
  action.sa_flags = SA_RESTART;
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&action.sa_mask, signal);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
}

bool StopSignalled() { return stopSignalled != 0; }

void ForgetStopWake() { stopWake.store(nullptr); }

}  // namespace platform
