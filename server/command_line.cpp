// Reading the server's options through getopt_long beside the classic -P=
// form; a port name it cannot read is refused, never cut short.
#include "server/command_line.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "command_line/typed_options.h"
#include "platform/serial_port.h"

namespace {

enum OptionId { kPort = 1, kQuiet, kLog, kLateMs, kAnswerMs, kHelp, kVersion, kListPorts };

// -P takes its value in the next word too (-P COM3), as --port does.
const std::vector<typedoptions::LongOption> kOptions = {
    {"port", true, kPort, 'P', true}, {"quiet", false, kQuiet},          {"log", true, kLog},
    {"late-ms", true, kLateMs},       {"answer-ms", true, kAnswerMs},    {"help", false, kHelp},
    {"version", false, kVersion},     {"list-ports", false, kListPorts},
};

bool ReadMs(const std::string& text, int lowest, int highest, int& ms) {
  if (text.empty() || text[0] < '0' || text[0] > '9') return false;
  errno = 0;
  char* end = nullptr;
  const long value = std::strtol(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || value < lowest || value > highest) return false;
  ms = static_cast<int>(value);
  return true;
}

std::string MsRefusal(const char* option, int lowest, int highest, const std::string& value) {
  return std::string("option '") + option + "' needs a whole number of milliseconds from " +
         std::to_string(lowest) + " to " + std::to_string(highest) + ", not '" + value + "'";
}

// The late bound when none is given: an answer wait of up to 500 ms keeps
// the classic 1000.
int DefaultLateMs(int answerMs) {
  return std::min(kHighestLateMs, std::max(kDefaultLateMs, 2 * answerMs));
}

}  // namespace

std::string PortNamed(const char* value, bool acceptDevicePaths) {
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

CommandLineOutcome ReadCommandLine(int argc, const char* const* argv, bool acceptDevicePaths,
                                   ServerOptions& options, std::string& error) {
  error.clear();
  if (argc < 2) return CommandLineOutcome::Usage;
  std::vector<typedoptions::Given> given;
  if (!typedoptions::Read(argc, argv, kOptions, given, error,
                          typedoptions::Forms::ClassicNoStrayWords)) {
    return CommandLineOutcome::Refused;
  }
  // --help, --version and --list-ports answer whatever else the line holds.
  for (const int asked : {kHelp, kVersion, kListPorts}) {
    for (const typedoptions::Given& option : given) {
      if (option.id != asked) continue;
      if (asked == kHelp) return CommandLineOutcome::Help;
      return asked == kVersion ? CommandLineOutcome::Version : CommandLineOutcome::ListPorts;
    }
  }
  bool lateGiven = false;
  for (const typedoptions::Given& option : given) {
    switch (option.id) {
      case kPort:
        options.port = PortNamed(option.value.c_str(), acceptDevicePaths);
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
        if (!ReadMs(option.value, kLowestLateMs, kHighestLateMs, options.lateMs)) {
          error = MsRefusal("--late-ms", kLowestLateMs, kHighestLateMs, option.value);
          return CommandLineOutcome::Refused;
        }
        lateGiven = true;
        break;
      case kAnswerMs:
        if (!ReadMs(option.value, kLowestAnswerMs, kHighestAnswerMs, options.answerMs)) {
          error = MsRefusal("--answer-ms", kLowestAnswerMs, kHighestAnswerMs, option.value);
          return CommandLineOutcome::Refused;
        }
        break;
    }
  }
  if (!lateGiven) {
    options.lateMs = DefaultLateMs(options.answerMs);
  } else if (options.lateMs < options.answerMs) {
    // An answer the read still waits for would already count as late.
    error = "option '--late-ms' (" + std::to_string(options.lateMs) +
            ") is shorter than the answer wait '--answer-ms' (" + std::to_string(options.answerMs) +
            "): give a late bound of at least " + std::to_string(options.answerMs) + " ms";
    return CommandLineOutcome::Refused;
  }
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
  text += acceptDevicePaths ? ",\nor until Ctrl-C, SIGTERM or SIGHUP.\n" : ".\n";
  text +=
      "\n"
      "Options:\n"
      "  -P=<port>, --port=<port>\n"
      "                  the controller's port: COM1 to COM256 (com3 or COM3, also\n"
      "                  written -Pcom3, -P COM3, --port COM3)";
  text += acceptDevicePaths
              ? "; COMn is /dev/ttyS(n-1). Or a\n"
                "                  device path (/dev/ttyUSB0, a symlink such as the\n"
                "                  emulator's), or a device name, taken in /dev (ttyUSB0)\n"
              : "\n";
  char options[3000];
  std::snprintf(options, sizeof(options),
                "  --quiet         print no per-exchange dumps (the requests and replies);\n"
                "                  notices and failures still show\n"
                "  --log=FILE      also write every console line to FILE (appended), each\n"
                "                  with its date and time to the millisecond\n"
                "  --late-ms=N     after an answer that broke off, drop what the line brings\n"
                "                  until N ms after the request (%d to %d, default %d)\n"
                "                  and the line has been quiet 100 ms; a device later than\n"
                "                  N ms, or line noise just before a short answer, cannot\n"
                "                  be told from an answer. At least --answer-ms; with no\n"
                "                  --late-ms, twice an --answer-ms above 500 (%d at most)\n"
                "  --answer-ms=N   wait N ms for the controller's answer, and for each of\n"
                "                  its bytes (%d to %d, default %d): for a device that\n"
                "                  answers later than %d ms\n"
                "  --list-ports    list this machine's serial ports, one a line, with what\n"
                "                  the system tells of each, and exit\n"
                "  --help          print this help and exit\n"
                "  --version       print the release and exit\n"
                "\n"
                "A word that is no option (one without a leading '-', other than P=<port>)\n"
                "is refused.\n"
                "\n"
                "The line runs at 115200 baud, 8N1, DTR and RTS on, no flow control; a read\n"
                "waits 50 ms at most for the device (--answer-ms). While it runs, client\n"
                "--status tells its process, port, exchanges and errors. Exit code 0 after\n"
                "a clean shutdown, 1 otherwise.\n",
                kLowestLateMs, kHighestLateMs, kDefaultLateMs, kHighestLateMs, kLowestAnswerMs,
                kHighestAnswerMs, kDefaultAnswerMs, kDefaultAnswerMs);
  return text + options;
}
