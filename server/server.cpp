#include "server/server.h"

#include "channel/conduit.h"
#include "platform/serial_port.h"
#include "platform/sleep.h"
#include "server/command_line.h"
#include "server/device_link.h"
#include "server/port_setup.h"
#include "server/relay.h"

namespace {

constexpr std::uint32_t kShutdownPauseMs = 500;

enum class LoopEnd { ShutdownRequested, Failed, Aborted };

LoopEnd WaitForRequests(ComConduit& channel, DeviceLink& link, const Console& console) {
  RelayState state;
  for (;;) {
    const int woken = channel.WaitEvent(RequestEvent, kInfinite);
    if (woken == WaitTaken) {
      switch (RunRelayCycle(channel, link, state, console)) {
        case CycleOutcome::Done:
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

// Every step runs, whatever the steps before it gave.
int ShutDown(ComConduit& channel, platform::SerialPort& port, int exitCode,
             const Console& console) {
  if (!port.Close().ok) {
    std::fprintf(console.err, "\nCan't close com-port.\n");
    exitCode = 1;
  }
  // Also when a client set the flag already: wakes anyone still waiting.
  if (!channel.CauseShutdown()) {
    std::fprintf(console.err, "\nCauseShutdown() failed.\n");
    exitCode = 1;
  }
  platform::SleepMs(kShutdownPauseMs);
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

  platform::SerialPort port;
  if (!SetUpPort(port, choice.Name(), console)) return 1;

  if (!channel.StartServer(kChannelKey)) {
    std::fprintf(console.err, "StartServer() failed.");
    return 1;
  }
  std::fprintf(console.out, "\nStartup done.\n");
  int exitCode = 0;

  if (!channel.CauseEvent(ServerReadyEvent)) {
    std::fprintf(console.err, "CauseEvent() failed.\n");
    return ShutDown(channel, port, 1, console);
  }
  DeviceLink link(port);
  switch (WaitForRequests(channel, link, console)) {
    case LoopEnd::ShutdownRequested:
      break;
    case LoopEnd::Failed:
      exitCode = 1;
      break;
    case LoopEnd::Aborted:
      return 1;  // no shutdown sequence: the channel closes as it is destroyed
  }
  return ShutDown(channel, port, exitCode, console);
}
