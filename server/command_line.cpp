// Reading the server's options through getopt_long beside the classic -P=
// form; a port name it cannot read is refused, never cut short.
#include "server/command_line.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "command_line/typed_options.h"
#include "platform/serial_port.h"

namespace {

// Turns the server's arguments into ServerOptions and an outcome, and builds the usage and help
// texts. ReadCommandLine has typedoptions::Read split the arguments by the table below, then looks
// for help or version, and only then applies the other options in the order given. PortNamed and
// ReadLateMs check the values, and the first bad one ends the reading with an error text. Options
// applied before that point stay changed, so the caller should use them only after Run.
enum OptionId { kPort = 1, kQuiet, kLog, kLateMs, kHelp, kVersion };

const std::vector<typedoptions::LongOption> kOptions = {
    {"port", true, kPort, 'P'},    {"quiet", false, kQuiet},  {"log", true, kLog},
    {"late-ms", true, kLateMs},    {"help", false, kHelp},    {"version", false, kVersion},
};

// Leaves lateMs untouched unless the whole text is a number in range: "250" gives 250, while
// "250ms" and "99" are refused.
bool ReadLateMs(const std::string& text, int& lateMs) {
  // strtol would skip leading blanks and accept a sign, so the first character must already be a
  // digit.
  if (text.empty() || text[0] < '0' || text[0] > '9') return false;
  // strtol sets errno on overflow but never clears it, so an older error would otherwise refuse a
  // good number.
  errno = 0;
  char* end = nullptr;
  const long value = std::strtol(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || value < kLowestLateMs || value > kHighestLateMs) return false;
  lateMs = static_cast<int>(value);
  return true;
}

}  // namespace

std::string PortNamed(const char* value, bool acceptDevicePaths) {
  // Just these two spellings count: "com3" becomes "COM3", but "Com3" falls through and ends as
  // "". A value with this prefix is never tried as a device name.
  if (std::strncmp(value, "com", 3) == 0 || std::strncmp(value, "COM", 3) == 0) {
    const std::string name = std::string("COM") + (value + 3);
    if (platform::ComPortNumber(name.c_str()) != 0) return name;
    return "";
  }
  if (!acceptDevicePaths) return "";
  if (value[0] == '/') return value;
  // ttyUSB0, ttyACM0, ttyS0: a device of /dev by its own name.
  if (std::strncmp(value, "tty", 3) == 0 && value[3] != '\0' && std::strchr(value, '/') == nullptr) {
    return std::string("/dev/") + value;
  }
  return "";
}

// A line that typedoptions::Read refuses stays refused even if it holds --help.
CommandLineOutcome ReadCommandLine(int argc, const char* const* argv, bool acceptDevicePaths,
                                   ServerOptions& options, std::string& error) {
  error.clear();
  if (argc < 2) return CommandLineOutcome::Usage;
  std::vector<typedoptions::Given> given;
  if (!typedoptions::Read(argc, argv, kOptions, given, error)) return CommandLineOutcome::Refused;
  // --help and --version answer whatever else the line holds.
  for (const int asked : {kHelp, kVersion}) {
    for (const typedoptions::Given& option : given) {
      if (option.id == asked) {
        return asked == kHelp ? CommandLineOutcome::Help : CommandLineOutcome::Version;
      }
    }
  }
  // Applied in order, so for an option given twice the last value stands, provided each value
  // passes its check.
  for (const typedoptions::Given& option : given) {
    switch (option.id) {
      case kPort:
        options.port = PortNamed(option.value.c_str(), acceptDevicePaths);
        // The empty name has already replaced any earlier port, so "-P=com3 -P=xyz" ends in Usage
        // and does not fall back to COM3.
        if (options.port.empty()) {
          error = (option.value.empty() ? std::string("-P needs a port")
                                        : "'" + option.value + "' names no port") +
                  ": give COM1 to COM256" +
                  (acceptDevicePaths ? ", a device path (/dev/ttyUSB0) or a device name (ttyUSB0)"
                                     : "");
          return CommandLineOutcome::Usage;
        }
        break;
      case kQuiet:
        options.quiet = true;
        break;
      case kLog:
        options.logPath = option.value;
        if (options.logPath.empty()) {
          error = "option '--log' needs a file name";
          return CommandLineOutcome::Refused;
        }
        break;
      case kLateMs:
        if (!ReadLateMs(option.value, options.lateMs)) {
          error = "option '--late-ms' needs a whole number of milliseconds from " +
                  std::to_string(kLowestLateMs) + " to " + std::to_string(kHighestLateMs) +
                  ", not '" + option.value + "'";
          return CommandLineOutcome::Refused;
        }
        break;
    }
  }
  // Without a port option, options.port is still what the caller passed in. If that is empty, a
  // line such as "--quiet" alone gives Usage with an empty error.
  return options.port.empty() ? CommandLineOutcome::Usage : CommandLineOutcome::Run;
}

std::string UsageText(const char* programName) {
  return std::string("\nUsage: ") + (programName ? programName : "server") +
         " <optiona>\n\n"
         "  -P=<port>    Selects the COM port, ex: -Pcom1.\n"
         "\n\n";
}

std::string HelpText(const char* programName, bool acceptDevicePaths) {
  std::string text = std::string("Usage: ") + (programName ? programName : "server") +
                     " -P=<port> [options]\n\n";
  text +=
      "Relays the requests of MATLAB, Octave and the console client to the LCD\n"
      "controller on a serial port, and the controller's answers back. Runs until a\n"
      "client asks it to shut down (client --shutdown, vantrix(3))";
  // Ends the sentence that the text above leaves open.
  text += acceptDevicePaths ? ",\nor until Ctrl-C, SIGTERM or SIGHUP.\n" : ".\n";
  text +=
      "\n"
      "Options:\n"
      "  -P=<port>, --port=<port>\n"
      "                  the controller's port: COM1 to COM256 (com3 or COM3, also\n"
      "                  written -Pcom3, --port COM3)";
  text += acceptDevicePaths
              ? "; COMn is /dev/ttyS(n-1). Or a\n"
                "                  device path (/dev/ttyUSB0, a symlink such as the\n"
                "                  emulator's), or a device name, taken in /dev (ttyUSB0)\n"
              : "\n";
  // snprintf cuts the text to 1599 characters and a terminator, so enlarge this array if the
  // options text outgrows it.
  char options[1600];
  // The bounds come from the constants that ReadLateMs checks, so help and check agree. A literal
  // percent sign in this text must be doubled.
  std::snprintf(options, sizeof(options),
                "  --quiet         print no per-exchange dumps (the requests and replies);\n"
                "                  notices and failures still show\n"
                "  --log=FILE      also write every console line to FILE (appended), each\n"
                "                  with its date and time to the millisecond\n"
                "  --late-ms=N     after an answer that broke off, drop what the line brings\n"
                "                  until N ms after the request (%d to %d, default %d)\n"
                "                  and the line has been quiet 100 ms; a device later than\n"
                "                  N ms, or line noise just before a short answer, cannot\n"
                "                  be told from an answer\n"
                "  --help          print this help and exit\n"
                "  --version       print the release and exit\n"
                "\n"
                "The line runs at 115200 baud, 8N1, DTR and RTS on, no flow control; a read\n"
                "waits 50 ms at most for the device. While it runs, client --status tells\n"
                "its process, port, exchanges and errors. Exit code 0 after a clean\n"
                "shutdown, 1 otherwise.\n",
                kLowestLateMs, kHighestLateMs, kDefaultLateMs);
  return text + options;
}
