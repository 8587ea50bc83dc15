#include "server/server.h"

#include "channel/conduit.h"
#include "platform/named_objects.h"
#include "platform/serial_port.h"
#include "platform/sleep.h"
#include "platform/stop_signals.h"
#include "server/command_line.h"
#include "server/device_link.h"
#include "server/port_setup.h"
#include "server/relay.h"

namespace {

constexpr std::uint32_t kShutdownPauseMs = 500;
// The wait for a request has no limit in all; between slices the server
// looks for clients that ended holding the lock or the ready signal.
constexpr std::uint32_t kRequestSliceMs = 500;
// Right after a reply a loop's next request comes within microseconds; a
// short look for it first saves the wake-up from a sleep (a third of a
// millisecond of a core per exchange at most).
constexpr std::uint32_t kNextRequestSpinUs = 300;

void ReportStartRefused(const Console& console, const ComConduit& channel) {
  std::fprintf(console.err, "StartServer() failed.");
  switch (channel.LastStartFailure()) {
    case StartFailure::AnotherServer:
      std::fprintf(console.err, "\nAnother server is running on this channel.\n");
      break;
    case StartFailure::NoSpace:
      std::fprintf(console.err,
                   "\nThe system has no room for the channel's objects (/dev/shm is full): "
                   "free some space there and start again.\n");
      break;
    case StartFailure::NotOurs: {
      char path[128];
      if (!platform::ObjectFilePath(channel.FailedName(), path, sizeof(path))) {
        std::snprintf(path, sizeof(path), "%s", channel.FailedName());
      }
      std::fprintf(console.err,
                   "\n%s is not a channel object of this user: remove it (or ask its owner "
                   "to) and start again.\n",
                   path);
      break;
    }
    case StartFailure::None:
    case StartFailure::Other:
      break;
  }
}

enum class LoopEnd { ShutdownRequested, StopSignalled, Failed, Aborted };

// Whether the block holds a client's request: every post has a nonzero
// command, every stored reply (and the start state) a 0. A failed look
// counts as a request, so that the relay cycle reports the failure.
bool RequestWaiting(ComConduit& channel) {
  DataPackage stored;
  if (!channel.GetData(stored)) return true;
  return stored.element[0] != 0;
}

void ReportLockRevivals(ComConduit& channel, const Console& console) {
  for (int n = channel.TakeLockRevivals(); n > 0; --n) {
    std::fprintf(console.out, "\nA client ended holding the channel's lock: lock free again.\n");
  }
}

// What an idle slice found for the loop to do.
enum class IdleFinding { Nothing, Request, Shutdown };

// An idle slice: a lock that an ended client held is given back; a ready
// signal that an ended client took is given back where the block holds no
// request, and where it holds one (its poster ended between the post and
// its signal), the request is relayed.
IdleFinding ReviveEndedClients(ComConduit& channel, const Console& console) {
  channel.ReviveLock();
  ReportLockRevivals(channel, console);
  IdleFinding finding = IdleFinding::Nothing;
  // The block is read only when there may be something to do: a stopped
  // lock holder would hold up the read.
  if (channel.LookAtReadySignal() == ReadyLook::TakenByEnded) {
    if (!RequestWaiting(channel)) {
      if (channel.GiveBackReadySignal()) {
        std::fprintf(console.out, "\nA client ended before posting its request: ready again.\n");
      }
    } else {
      switch (channel.WaitEventSlice(RequestEvent, 0)) {
        case WaitShutdown:
          finding = IdleFinding::Shutdown;
          break;
        case WaitSliceOver:
          std::fprintf(console.out,
                       "\nA client ended before signalling its request: relayed all the same.\n");
          finding = IdleFinding::Request;
          break;
        default:  // its signal came with the look
          finding = IdleFinding::Request;
          break;
      }
    }
  }
  std::fflush(console.out);
  return finding;
}

LoopEnd WaitForRequests(ComConduit& channel, DeviceLink& link, const Console& console) {
  RelayState state;
  bool justServed = false;
  for (;;) {
    ReportLockRevivals(channel, console);
    // A stop signal ends the run once no request waits: the exchange it
    // interrupted is complete, and one posted before it is still relayed.
    const bool stopping = platform::StopSignalled();
    if (stopping && !RequestWaiting(channel)) return LoopEnd::StopSignalled;
    int woken = stopping ? WaitTaken
                         : channel.WaitEventSlice(RequestEvent, kRequestSliceMs,
                                                  justServed ? kNextRequestSpinUs : 0);
    justServed = false;
    if (woken == WaitSliceOver) {
      const IdleFinding finding = ReviveEndedClients(channel, console);
      if (finding == IdleFinding::Nothing) continue;
      woken = finding == IdleFinding::Shutdown ? WaitShutdown : WaitTaken;
    } else if (woken == WaitTaken && !stopping && platform::StopSignalled()) {
      // The signal's own wake-up: the loop's first test tells it from a post.
      continue;
    }
    if (woken == WaitTaken) {
      switch (RunRelayCycle(channel, link, state, console)) {
        case CycleOutcome::Done:
          justServed = true;
          continue;
        case CycleOutcome::Abort:
          return LoopEnd::Aborted;
        case CycleOutcome::Stop:
          return LoopEnd::Failed;
      }
    }
    if (woken == WaitShutdown) {
      std::fprintf(console.out, "\nShutdown requested.\n");
      return LoopEnd::ShutdownRequested;
    }
    std::fprintf(console.err, "\nLink error.\n");
    return LoopEnd::Failed;
  }
}

// The first ready signal, unless a live (or stopped) session took one
// already (from a server that ran before this one): its post comes first.
bool GiveReadySignalAtStart(ComConduit& channel, const Console& console) {
  if (channel.LookAtReadySignal() == ReadyLook::TakenByLive) {
    std::fprintf(console.out,
                 "\nA client took the ready signal before this start: its request comes "
                 "first.\n");
    return true;
  }
  return channel.CauseEvent(ServerReadyEvent);
}

// Every step runs, whatever the steps before it gave.
int ShutDown(ComConduit& channel, platform::SerialPort& port, int exitCode,
             const Console& console) {
  // A port that failed and could not be opened again is closed already.
  if (port.IsOpen() && !port.Close().ok) {
    std::fprintf(console.err, "\nCan't close com-port.\n");
    exitCode = 1;
  }
  // Also when a client set the flag already: wakes anyone still waiting.
  if (!channel.CauseShutdown()) {
    std::fprintf(console.err, "\nCauseShutdown() failed.\n");
    exitCode = 1;
  }
  platform::SleepMs(kShutdownPauseMs);
  // The stop-signal handler must not release a semaphore that is closed.
  platform::ForgetStopWake();
  if (!channel.Shutdown()) {
    std::fprintf(console.err, "Shutdown() failed.\n");
    exitCode = 1;
  } else if (exitCode == 0) {
    std::fprintf(console.out, "\nClean exit.\n");
  }
  return exitCode;
}

}  // namespace

int RunServer(int argc, const char* const* argv, const Console& console) {
  ComConduit channel;
  PortChoice choice;
  if (!ReadCommandLine(argc, argv, platform::SerialPortAcceptsDevicePaths(), choice)) {
    PrintUsage(console.out, argc > 0 ? argv[0] : nullptr);
    return 1;
  }

  // One server per channel. Looked for before the port is touched, so that
  // a second server on the same port gets this answer too, not the port's;
  // StartServer still takes the claim for itself, for two servers started
  // at the same moment.
  if (ComConduit::ServerRunning(kChannelKey)) {
    std::fprintf(console.err, "StartServer() failed.");
    std::fprintf(console.err, "\nAnother server is running on this channel.\n");
    return 1;
  }

  platform::SerialPort port;
  if (!SetUpPort(port, choice.Name(), console)) return 1;

  if (!channel.StartServer(kChannelKey)) {
    ReportStartRefused(console, channel);
    return 1;
  }
  std::fprintf(console.out, "\nStartup done.\n");
  int exitCode = 0;
  // SIGINT, SIGTERM and SIGHUP end the run through the ordered shutdown,
  // so that the channel's names do not outlive the server.
  platform::WatchStopSignals(channel.EventSemaphore(RequestEvent));

  if (!channel.StartReplyCount(FirstReplyNumber())) {
    std::fprintf(console.err, "SetData() failed.\n");
    return ShutDown(channel, port, 1, console);
  }
  if (!GiveReadySignalAtStart(channel, console)) {
    std::fprintf(console.err, "CauseEvent() failed.\n");
    return ShutDown(channel, port, 1, console);
  }
  DeviceLink link(port);
  switch (WaitForRequests(channel, link, console)) {
    case LoopEnd::ShutdownRequested:
    case LoopEnd::StopSignalled:
      break;
    case LoopEnd::Failed:
      exitCode = 1;
      break;
    case LoopEnd::Aborted:
      return 1;  // no shutdown sequence: the channel closes as it is destroyed
  }
  return ShutDown(channel, port, exitCode, console);
}
