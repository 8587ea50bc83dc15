// Opening the port and setting the line, each failure with its messages.
#include "server/port_setup.h"

#include <string>

#include "platform/port_access.h"
#include "platform/sleep.h"
#include "platform/system_error.h"
#include "server/port_causes.h"

namespace {

bool Report(const platform::SerialStatus& status, const Console& console, const char* sentence,
            const char* call) {
  if (status.ok) return true;
  console.Err("%s", sentence);
  console.Err("%s failed with error %d.\n", call, status.error);
  return false;
}

// What to do about a port that would not open, where the cause tells.
const char* OpenHint(platform::OpenFault fault) {
  switch (fault) {
    case platform::OpenFault::Missing:
      return "No port of that name is here: check the name, and that the device is plugged "
             "in.\n";
    case platform::OpenFault::NoPermission:
      // What the port's owner, group and mode say comes first (PortAccessLine).
      return "This user may not open the port, and its owner, group and mode do not tell why: "
             "look at the folders on the way, access lists (getfacl) and security modules.\n";
    case platform::OpenFault::Busy:
      return "Another program holds the port (another server, a terminal program): end it, "
             "then start the server again.\n";
    case platform::OpenFault::NotSerial:
      return "That is no serial port: name the port the LCD controller is on.\n";
    case platform::OpenFault::Other:
      break;
  }
  return "";
}

// A port that a process which just ended held can take a moment to be let
// go (the emulator's terminal gives up a killed server's exclusive mode
// within 20 ms): a busy port is tried again for this long before it is
// reported.
constexpr std::int64_t kBusyGraceMs = 300;
constexpr std::uint32_t kBusyRetryMs = 10;

platform::SerialStatus OpenPort(platform::SerialPort& port, const char* portName,
                                bool (*serverRunning)(), bool& anotherServer) {
  const std::int64_t until = platform::MonotonicMs() + kBusyGraceMs;
  for (;;) {
    const platform::SerialStatus opened = port.Open(portName);
    if (opened.ok || platform::ClassifyOpenError(opened.error) != platform::OpenFault::Busy) {
      return opened;
    }
    if (serverRunning && serverRunning()) {
      anotherServer = true;
      return opened;
    }
    if (platform::MonotonicMs() >= until) return opened;
    platform::SleepMs(kBusyRetryMs);
  }
}

// A rate other than the classic one that the line did not take is named:
// the driver refused it, or set one too far from it to talk to the
// controller.
void ReportRefusedRate(std::uint32_t asked, std::uint32_t set, const Console& console) {
  const bool offRate = set != 0 && !platform::RateTaken(asked, set);
  if (asked == platform::kLineBaudRate && !offRate) return;
  std::string driverSet;
  if (offRate) driverSet = " (its driver set " + std::to_string(set) + " baud)";
  console.Err("The port does not run at %u baud%s: give --baud a rate that both the port and "
              "the controller take.\n",
              static_cast<unsigned>(asked), driverSet.c_str());
}

}  // namespace

std::string OpenFailureLines(const char* portName, const platform::SerialStatus& opened) {
  const std::string reason = platform::ErrorText(opened.error);
  std::string lines = "CreateFileA failed with error " + std::to_string(opened.error) +
                      (reason.empty() ? "" : ": ") + reason + ".\n";
  const platform::OpenFault fault = platform::ClassifyOpenError(opened.error);
  // The system's facts about the name tell more than the code where it
  // is a permission, a link to nothing or a file that is no terminal.
  const std::string cause =
      fault == platform::OpenFault::NoPermission || fault == platform::OpenFault::Missing ||
              fault == platform::OpenFault::NotSerial
          ? PortAccessLine(platform::DiagnosePortAccess(portName))
          : std::string();
  return lines + (cause.empty() ? OpenHint(fault) : cause);
}

PortSetup SetUpPort(platform::SerialPort& port, const char* portName, const Console& console,
                    bool (*serverRunning)()) {
  console.Out("\nPort: %s\n", portName);
  bool anotherServer = false;
  const platform::SerialStatus opened = OpenPort(port, portName, serverRunning, anotherServer);
  if (anotherServer) return PortSetup::AnotherServer;
  if (!opened.ok && opened.foreign) {
    console.Err("\nCan't open com port.\n");
    console.Err("%s", kForeignPortLine);
    console.Err("%s", PortAccessLine(platform::DiagnosePortAccess(portName)).c_str());
    return PortSetup::Failed;
  }
  if (!opened.ok) {
    console.Err("\nCan't open com port.\n");
    console.Err("%s", OpenFailureLines(portName, opened).c_str());
    return PortSetup::Failed;
  }
  if (!Report(port.ReadSettings(), console, "\nCan't get com port settings.\n", "GetCommState")) {
    return PortSetup::Failed;
  }
  if (!Report(port.ReadTimeouts(), console, "\nCan't get com port time-out settings.\n",
              "GetCommTimeouts")) {
    return PortSetup::Failed;
  }
  std::uint32_t baudRate = 0;
  if (!Report(port.ApplyLineSettings(&baudRate), console, "\nCan't configure com port.\n",
              "SetCommState")) {
    ReportRefusedRate(port.AskedBaudRate(), baudRate, console);
    return PortSetup::Failed;
  }
  console.Out("\nBaud rate: %u\n", static_cast<unsigned>(baudRate));
  return Report(port.ApplyTimeouts(), console, "\nCan't configure com port.\n",
                "SetCommTimeouts")
             ? PortSetup::Ready
             : PortSetup::Failed;
}
