#include "server/port_setup.h"

namespace {

bool Report(const platform::SerialStatus& status, const Console& console, const char* sentence,
            const char* call) {
  if (status.ok) return true;
  std::fprintf(console.err, "%s", sentence);
  std::fprintf(console.err, "%s failed with error %d.\n", call, status.error);
  return false;
}

}  // namespace

bool SetUpPort(platform::SerialPort& port, const char* portName, const Console& console) {
  std::fprintf(console.out, "\nPort: %s\n", portName);
  const platform::SerialStatus opened = port.Open(portName);
  if (!opened.ok) {
    std::fprintf(console.err, "\nCan't open com port.\n");
    if (opened.foreign) std::fprintf(console.err, "%s", kForeignPortLine);
    return false;
  }
  if (!Report(port.ReadSettings(), console, "\nCan't get com port settings.\n", "GetCommState")) {
    return false;
  }
  if (!Report(port.ReadTimeouts(), console, "\nCan't get com port time-out settings.\n",
              "GetCommTimeouts")) {
    return false;
  }
  std::uint32_t baudRate = 0;
  if (!Report(port.ApplyLineSettings(&baudRate), console, "\nCan't configure com port.\n",
              "SetCommState")) {
    return false;
  }
  std::fprintf(console.out, "\nBaud rate: %u\n", static_cast<unsigned>(baudRate));
  return Report(port.ApplyTimeouts(), console, "\nCan't configure com port.\n",
                "SetCommTimeouts");
}
