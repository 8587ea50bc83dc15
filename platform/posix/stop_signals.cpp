// SIGINT, SIGTERM and SIGHUP on POSIX: the handler only records the request
// and wakes the server's wait; it never does the shutdown itself. A SIGHUP
// of a process (si_code SI_USER, SI_QUEUE, SI_TKILL: zero or below) may
// stand for "reopen the log" instead; the kernel's, at a terminal's
// hang-up, is positive (SI_KERNEL) and still stops.
#include "platform/stop_signals.h"

#include <signal.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <initializer_list>

#include "platform/named_semaphores.h"

namespace platform {
namespace {

volatile sig_atomic_t stopSignalled = 0;
volatile sig_atomic_t reopenRequested = 0;
volatile sig_atomic_t sentHangUpReopens = 0;
// The handler interrupts the program's one thread, so it never runs in the
// middle of ForgetStopWake: a load that sees the handle sees an open one.
std::atomic<ObjectHandle> stopWake{nullptr};
static_assert(std::atomic<ObjectHandle>::is_always_lock_free, "usable in a signal handler");

// Async-signal-safe: a release is atomic operations and one futex call.
void OnStopSignal(int signal, siginfo_t* info, void*) {
  if (signal == SIGHUP && sentHangUpReopens && info && info->si_code <= 0) {
    reopenRequested = 1;
    return;
  }
  const int savedErrno = errno;
  stopSignalled = 1;
  const ObjectHandle wake = stopWake.load();
  if (wake) ReleaseNamedSemaphore(wake);
  errno = savedErrno;
}

}  // namespace

void WatchStopSignals(ObjectHandle wake, SentHangUp sentHangUp) {
  stopWake.store(wake);
  sentHangUpReopens = sentHangUp == SentHangUp::ReopensLog;
  struct sigaction action;
  std::memset(&action, 0, sizeof(action));
  action.sa_sigaction = OnStopSignal;
  sigemptyset(&action.sa_mask);
  // Console writes and waits go on where the signal found them; reads and
  // the pause keep their own time limits across it.
  action.sa_flags = SA_RESTART | SA_SIGINFO;
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&action.sa_mask, signal);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
}

bool StopSignalled() { return stopSignalled != 0; }

bool TakeReopenRequest() {
  if (!reopenRequested) return false;
  reopenRequested = 0;
  return true;
}

void ForgetStopWake() { stopWake.store(nullptr); }

}  // namespace platform
