// The server's whole run: the command line, the port set-up, the channel's start,
// the wait loop with its looks for ended clients, and the ordered shutdown.
#include "server/server.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "channel/conduit.h"
#include "channel/server_look.h"
#include "channel/server_state.h"
#include "command_line/release.h"
#include "command_line/typed_options.h"
#include "platform/object_files.h"
#include "platform/object_names.h"
#include "platform/port_list.h"
#include "platform/serial_port.h"
#include "platform/shared_memory.h"
#include "platform/sleep.h"
#include "platform/stop_signals.h"
#include "server/command_line.h"
#include "server/device_link.h"
#include "server/ended_clients.h"
#include "server/port_listing.h"
#include "server/port_setup.h"
#include "server/relay.h"
#include "server/state_keeper.h"

namespace {

constexpr std::uint32_t kShutdownPauseMs = 500;
// The wait for a request has no limit in all; between slices the server
// looks for clients that ended holding the lock or the ready signal.
constexpr std::uint32_t kRequestSliceMs = 500;
// Right after a reply a loop's next request comes within microseconds; a
// short look for it first saves the wake-up from a sleep (a third of a
// millisecond of a core per exchange at most).
constexpr std::uint32_t kNextRequestSpinUs = 300;
// A loop that does something between exchanges (a pause, a plot) posts its
// next request some milliseconds later: napping until then, the server
// wakes for it as fast as from the look (a processor asleep for longer is
// tens of microseconds slower to wake), for some 6 % of a core meanwhile.
constexpr std::uint32_t kWakefulAfterReplyUs = 50000;

// The --log file, appended to, closed with the run. Reopened by its name on
// request, so that a log rotated by renaming goes on in a new file.
class LogFile {
 public:
  ~LogFile() {
    if (file_) std::fclose(file_);
  }
  bool Open(const std::string& path) {
    file_ = std::fopen(path.c_str(), "a");
    if (!file_) reason_ = std::strerror(errno);
    return file_ != nullptr;
  }
  // The old file stays in use when the name cannot be opened.
  bool Reopen(const std::string& path) {
    std::FILE* fresh = std::fopen(path.c_str(), "a");
    if (!fresh) {
      reason_ = std::strerror(errno);
      return false;
    }
    if (file_) std::fclose(file_);
    file_ = fresh;
    return true;
  }
  std::FILE* File() const { return file_; }
  const std::string& Reason() const { return reason_; }

 private:
  std::FILE* file_ = nullptr;
  std::string reason_;
};

// The refusal, with the port and process of the server that runs, from its
// state record.
void ReportAnotherServer(const Console& console) {
  console.Err("StartServer() failed.");
  console.Err("\nAnother server is running on this channel.\n");
  ServerState running;
  switch (ReadServerState(kChannelKey, running)) {
    case StateLook::Running:
      console.Err("That server runs as process %u on port %s.\n",
                  static_cast<unsigned>(running.processId), running.port);
      break;
    case StateLook::NoServer:
      break;
    case StateLook::Earlier:
      // Sessions of this release would find the one or the other.
      if (running.release[0] != '\0') {
        console.Err("That server is of release %s, an earlier one: stop it with that release's "
                    "client, then start this server again.\n",
                    running.release);
      } else {
        console.Err("That server is of an earlier release: stop it with that release's client, "
                    "then start this server again.\n");
      }
      break;
    case StateLook::NoRecord:
    case StateLook::Unreadable:
      console.Err("Its port and process cannot be told: it is just starting, or keeps no "
                  "state record (an earlier release).\n");
      break;
  }
}

void ReportStartRefused(const Console& console, const ComConduit& channel) {
  if (channel.LastStartFailure() == StartFailure::AnotherServer) {
    ReportAnotherServer(console);
    return;
  }
  console.Err("StartServer() failed.");
  switch (channel.LastStartFailure()) {
    case StartFailure::AnotherServer:
      break;
    case StartFailure::NoSpace: {
      char folder[128];
      if (!platform::PlaceFolder(channel.Place(), folder, sizeof(folder))) {
        std::snprintf(folder, sizeof(folder), "/dev/shm");
      }
      console.Err("\nThe system has no room for the channel's objects (%s is full): "
                  "free some space there and start again.\n",
                  folder);
      break;
    }
    case StartFailure::NotOurs: {
      char path[128];
      if (!platform::ObjectFilePath(channel.FailedName(), path, sizeof(path))) {
        std::snprintf(path, sizeof(path), "%s", channel.FailedName());
      }
      // The user's own leftover (a FIFO, a link, a file others may open)
      // needs nobody else to remove it.
      if (platform::ObjectFileIsOwn(channel.FailedName())) {
        console.Err("\n%s is this user's own, but no channel object: remove it and start "
                    "again.\n",
                    path);
      } else {
        console.Err("\n%s is not a channel object of this user: remove it (or ask its owner to) "
                    "and start again.\n",
                    path);
      }
      break;
    }
    case StartFailure::None:
    case StartFailure::Other:
      break;
  }
}

// A server that ended while the controller still owed it an answer (killed,
// or while it waited one out at its shutdown) leaves that answer on its
// way: the first request of this run is written only once the line is
// quiet after the later of both late bounds since the last request written
// before this run, which the keeper took over from the record it found;
// this run's bound is the link's own.
// Where objects go with a killed server (Windows), finding no record tells
// nothing, and the wait counts from now; where they stay, no record means
// that the server before this one ended in order.
void AwaitAnEarlierAnswer(DeviceLink& link, const ServerState& taken, bool recordFound) {
  const std::int64_t lateMs = link.LateMs();
  const std::int64_t now = platform::MonotonicMs();
  if (taken.lastWriteMs != 0) {
    // The record keeps the clock's low 32 bits: how long ago, modulo 2^32.
    const std::uint32_t ago = static_cast<std::uint32_t>(now) - taken.lastWriteMs;
    link.AwaitQuietLineAfter(now - static_cast<std::int64_t>(ago),
                             std::max<std::int64_t>(lateMs, taken.lastWriteLateMs));
  } else if (!recordFound && !platform::ObjectsOutliveAKilledCreator()) {
    link.AwaitQuietLineAfter(now, lateMs);
  }
}

// A sent SIGHUP, after logrotate renamed the --log file: the lines from now
// on go to a new file of that name.
void ReopenLogIfAsked(LogFile& log, const std::string& path, Console& console) {
  if (!platform::TakeReopenRequest() || path.empty()) return;
  if (!log.Reopen(path)) {
    console.Err("can't reopen the log %s: %s; still writing to the file it was\n", path.c_str(),
                log.Reason().c_str());
    return;
  }
  console.SetLog(log.File());
  console.Out("\nLog reopened.\n");
}

enum class LoopEnd { ShutdownRequested, StopSignalled, Failed, Aborted };

LoopEnd WaitForRequests(ComConduit& channel, DeviceLink& link, const ServerOptions& options,
                        StateKeeper& keeper, LogFile& log, Console& console) {
  RelayState state;
  state.lateMs = options.lateMs;
  state.answerMs = options.answerMs;
  state.baudRate = link.BaudRate();
  state.keeper = &keeper;
  state.idleLookGapMs = kRequestSliceMs;
  keeper.NoteLookGap(kRequestSliceMs);
  bool justServed = false;
  for (;;) {
    ReopenLogIfAsked(log, options.logPath, console);
    ReportLockRevivals(channel, console);
    // A stop signal ends the run once no request waits: the exchange it
    // interrupted is complete, and one posted before it is still relayed.
    const bool stopping = platform::StopSignalled();
    if (stopping && !RequestWaiting(channel)) return LoopEnd::StopSignalled;
    int woken = stopping ? WaitTaken
                         : channel.WaitEventSlice(RequestEvent, kRequestSliceMs,
                                                  justServed ? kNextRequestSpinUs : 0,
                                                  justServed ? kWakefulAfterReplyUs : 0);
    justServed = false;
    // A status reader tells a live server from a stopped one by this.
    keeper.NoteLook(platform::MonotonicMs());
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
      console.Out("\nShutdown requested.\n");
      return LoopEnd::ShutdownRequested;
    }
    console.Err("\nLink error.\n");
    return LoopEnd::Failed;
  }
}

// Every step runs, whatever the steps before it gave.
int ShutDown(ComConduit& channel, platform::SerialPort& port, StateKeeper& keeper, int exitCode,
             const Console& console) {
  // A port that failed and could not be opened again is closed already.
  if (port.IsOpen() && !port.Close().ok) {
    console.Err("\nCan't close com-port.\n");
    exitCode = 1;
  }
  // Also when a client set the flag already: wakes anyone still waiting.
  if (!channel.CauseShutdown()) {
    console.Err("\nCauseShutdown() failed.\n");
    exitCode = 1;
  }
  platform::SleepMs(kShutdownPauseMs);
  // The stop-signal handler must not release a semaphore that is closed.
  platform::ForgetStopWake();
  keeper.Stop();
  if (!channel.Shutdown()) {
    console.Err("Shutdown() failed.\n");
    exitCode = 1;
  } else if (exitCode == 0) {
    console.Out("\nClean exit.\n");
  }
  return exitCode;
}

}  // namespace

int RunServer(int argc, const char* const* argv, const Console& baseConsole) {
  ComConduit channel;
  ServerOptions options;
  std::string error;
  const char* programName = argc > 0 && argv[0] ? argv[0] : "server";
  const bool acceptPaths = platform::SerialPortAcceptsDevicePaths();
  const CommandLineOutcome outcome = ReadCommandLine(argc, argv, acceptPaths, options, error);
  // A stray word keeps its classic meaning (none), but is not passed over
  // in silence: the user may have meant it for the port.
  if (outcome == CommandLineOutcome::Usage || outcome == CommandLineOutcome::Run) {
    for (const std::string& word : options.ignoredWords) {
      baseConsole.Err("%s: %s\n", programName, IgnoredWordLine(word).c_str());
    }
  }
  switch (outcome) {
    case CommandLineOutcome::Help:
      baseConsole.OutText(HelpText(programName, acceptPaths));
      return 0;
    case CommandLineOutcome::Version:
      baseConsole.Out("vantrix server %s\n", VANTRIX_RELEASE);
      return 0;
    case CommandLineOutcome::ListPorts:
      baseConsole.OutText(PortListText(platform::ListSerialPorts()));
      return 0;
    case CommandLineOutcome::Usage:
      if (!error.empty()) baseConsole.Err("%s: %s\n", programName, error.c_str());
      baseConsole.OutText(UsageText(argc > 0 ? argv[0] : nullptr));
      // Beside the classic usage, where the whole help is.
      baseConsole.Err("%s\n", typedoptions::HelpPointer(programName).c_str());
      return 1;
    case CommandLineOutcome::Refused:
      baseConsole.Err("%s: %s\n%s\n", programName, error.c_str(),
                      typedoptions::HelpPointer(programName).c_str());
      return 1;
    case CommandLineOutcome::Run:
      break;
  }
  Console console = baseConsole;
  console.SetQuiet(options.quiet);
  LogFile log;
  if (!options.logPath.empty()) {
    if (!log.Open(options.logPath)) {
      console.Err("%s: can't write the log %s: %s\n", programName, options.logPath.c_str(),
                  log.Reason().c_str());
      return 1;
    }
    console.SetLog(log.File());
  }

  // One server per channel. Looked for before the port is touched, so that
  // a second server on the same port gets this answer too, not the port's;
  // StartServer still takes the claim for itself, for two servers started
  // at the same moment.
  if (ServerRunning(kChannelKey)) {
    ReportAnotherServer(console);
    return 1;
  }

  platform::SerialPort port;
  port.SetReadLimitMs(static_cast<std::uint32_t>(options.answerMs));
  port.SetBaudRate(options.baudRate);
  // Of two servers started at once, the one that finds the port busy
  // while the other takes the channel is told so, as above.
  switch (SetUpPort(port, options.port.c_str(), console,
                    [] { return ServerRunning(kChannelKey); })) {
    case PortSetup::Ready:
      break;
    case PortSetup::Failed:
      return 1;
    case PortSetup::AnotherServer:
      ReportAnotherServer(console);
      return 1;
  }

  if (!channel.StartServer(kChannelKey)) {
    ReportStartRefused(console, channel);
    return 1;
  }
  // The state record, before any client can see the channel ready.
  StateKeeper keeper;
  ServerState left;
  bool leftFound = false;
  if (!keeper.Start(kChannelKey, channel.Place(), options.port, options.lateMs, options.answerMs,
                    port.BaudRate(), left, leftFound)) {
    console.Err("The server's state record could not be written: client --status will not "
                "see it.\n");
  }
  console.Out("\nStartup done.\n");
  int exitCode = 0;
  // SIGINT, SIGTERM and SIGHUP end the run through the ordered shutdown,
  // so that the channel's names do not outlive the server; with --log, a
  // SIGHUP that a process sends reopens the log instead.
  platform::WatchStopSignals(
      channel.EventSemaphore(RequestEvent),
      options.logPath.empty() ? platform::SentHangUp::Stops : platform::SentHangUp::ReopensLog);

  if (!channel.Exchange().StartReplyCount(FirstReplyNumber())) {
    console.Err("SetData() failed.\n");
    return ShutDown(channel, port, keeper, 1, console);
  }
  if (!GiveReadySignalAtStart(channel, console)) {
    console.Err("CauseEvent() failed.\n");
    return ShutDown(channel, port, keeper, 1, console);
  }
  DeviceLink link(port);
  link.SetLateMs(options.lateMs);
  link.SetWriteNote(StateKeeper::NoteWriteOf, &keeper);
  AwaitAnEarlierAnswer(link, keeper.State(), leftFound);
  switch (WaitForRequests(channel, link, options, keeper, log, console)) {
    case LoopEnd::ShutdownRequested:
    case LoopEnd::StopSignalled:
      break;
    case LoopEnd::Failed:
      exitCode = 1;
      break;
    case LoopEnd::Aborted:
      return 1;  // no shutdown sequence: the channel closes as it is destroyed
  }
  return ShutDown(channel, port, keeper, exitCode, console);
}
