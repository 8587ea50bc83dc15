// Reading the server's options through getopt_long beside the classic -P=
// form; a port name it cannot read is refused, never cut short.
#include "server/command_line.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "channel/package.h"
#include "command_line/typed_options.h"
#include "platform/port_names.h"
#include "platform/serial_port.h"

namespace {

// Each id ties a row of kOptions to its handling in ReadCommandLine. The switch there has no
// default, so a new option needs an id, a row and a case, or it is read and then passed over.
// kHelp, kVersion and kListPorts have no case because they return before the switch is reached.
enum OptionId { kPort = 1, kQuiet, kLog, kLateMs, kAnswerMs, kBaud, kHelp, kVersion, kListPorts };

// -P takes its value in the next word too (-P COM3), as --port does.
const std::vector<typedoptions::LongOption> kOptions = {
    {"port", true, kPort, 'P', true}, {"quiet", false, kQuiet},          {"log", true, kLog},
    {"late-ms", true, kLateMs},       {"answer-ms", true, kAnswerMs},    {"baud", true, kBaud},
    {"help", false, kHelp},           {"version", false, kVersion},      {"list-ports", false, kListPorts},
};

// Takes plain decimal digits within the bounds, both included, and leaves `ms` as it was on any
// refusal. The test of the first character matters because strtol itself would skip blanks and
// take a sign: " 50" and "+50" are refused here.
bool ReadMs(const std::string& text, int lowest, int highest, int& ms) {
  if (text.empty() || text[0] < '0' || text[0] > '9') return false;
  // strtol sets errno when a number overflows but does not clear it on success, so an older error
  // would otherwise refuse a good value.
  errno = 0;
  char* end = nullptr;
  const long value = std::strtol(text.c_str(), &end, 10);
  // `end` must stand at the end of the text: "50ms" stops at the 'm' and is refused. The range is
  // checked on the long, before the cast to int.
  if (errno != 0 || *end != '\0' || value < lowest || value > highest) return false;
  ms = static_cast<int>(value);
  return true;
}

// Callers pass the same bounds they gave ReadMs, so the range in the message is the one that was
// applied.
std::string MsRefusal(const char* option, int lowest, int highest, const std::string& value) {
  return std::string("option '") + option + "' needs a whole number of milliseconds from " +
         std::to_string(lowest) + " to " + std::to_string(highest) + ", not '" + value + "'";
}

// As ReadMs, but with no lower bound: "0" is taken, and DefaultAnswerMs has a branch for it. The
// digit test also keeps out "-1", which strtoull would wrap to the largest 64-bit value instead of
// failing.
bool ReadBaud(const std::string& text, std::uint32_t& baud) {
  if (text.empty() || text[0] < '0' || text[0] > '9') return false;
  errno = 0;
  char* end = nullptr;
  const unsigned long long value = std::strtoull(text.c_str(), &end, 10);
  // The bound is compared with the 64-bit value: after a cast to 32 bits, 4294976896 would pass
  // for 9600.
  if (errno != 0 || *end != '\0' || value > kHighestBaudRate) return false;
  baud = static_cast<std::uint32_t>(value);
  return true;
}

// The longest request frame (128 payload bytes and its head and checksum)
// and a long answer's three head bytes, which the first read waits for.
constexpr std::uint64_t kFirstReadWireBytes = kMaxPackageElements + 3;

// The late bound when none is given: an answer wait of up to 500 ms keeps
// the classic 1000.
int DefaultLateMs(int answerMs) {
  // An answer wait of 50 gives max(1000, 100) = 1000, one of 600 gives 1200, and the outer min
  // holds the result to what --late-ms itself accepts.
  return std::min(kHighestLateMs, std::max(kDefaultLateMs, 2 * answerMs));
}

// The console client as it is named beside this server: installed on Linux
// the programs are vantrix-server and vantrix-client, in a build tree and
// on Windows server and client.
std::string ClientNamed(const char* programName) {
  const std::string path = programName ? programName : "";
  // Both separators count on every platform, so a path with either one is cut down to its last
  // part; a name without a separator is used whole.
  const std::size_t slash = path.find_last_of("/\\");
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  // rfind from position 0 can match only at the start, which makes this a prefix test:
  // "/usr/bin/vantrix-server" gives vantrix-client, while "build/server" or a null program name
  // gives client.
  return name.rfind("vantrix-", 0) == 0 ? "vantrix-client" : "client";
}

}  // namespace

int DefaultAnswerMs(std::uint32_t baudRate) {
  // Rates at or above the default get no addition for the wire. Rate 0 must leave here too, since
  // the next step divides by the rate.
  if (baudRate >= kDefaultBaudRate || baudRate == 0) return kDefaultAnswerMs;
  // Ten bits a byte, rounded up to the millisecond.
  const std::uint64_t wireMs = (kFirstReadWireBytes * 10 * 1000 + baudRate - 1) / baudRate;
  // The cap is applied in 64 bits, before the cast: at 1 baud the wire time alone is over a
  // million milliseconds, and the result still stays within what --answer-ms accepts.
  return static_cast<int>(std::min<std::uint64_t>(kHighestAnswerMs, kDefaultAnswerMs + wireMs));
}

// Apart from ignoredWords, `options` is not reset: an option the line does not give keeps the
// caller's value, except the two waits, which are worked out at the end. On a refusal the options
// read before it stay changed, so `options` is meant for use only after Run. Usage can come with
// an empty `error` (no arguments, no port) or with a text (a port that could not be read).
CommandLineOutcome ReadCommandLine(int argc, const char* const* argv, bool acceptDevicePaths,
                                   ServerOptions& options, std::string& error) {
  error.clear();
  options.ignoredWords.clear();
  if (argc < 2) return CommandLineOutcome::Usage;
  std::vector<typedoptions::Given> given;
  if (!typedoptions::Read(argc, argv, kOptions, given, error, typedoptions::Forms::Classic,
                          &options.ignoredWords)) {
    return CommandLineOutcome::Refused;
  }
  // --help, --version and --list-ports answer whatever else the line holds.
  for (const int asked : {kHelp, kVersion, kListPorts}) {
    // The outer loop runs over the ids, so their order decides, not the line's: "--version --help"
    // gives Help. Values are not checked yet, so "--baud=x --help" still shows the help, but a
    // line that Read refuses never gets this far.
    for (const typedoptions::Given& option : given) {
      if (option.id != asked) continue;
      if (asked == kHelp) return CommandLineOutcome::Help;
      return asked == kVersion ? CommandLineOutcome::Version : CommandLineOutcome::ListPorts;
    }
  }
  // A given value can equal the default, so the number alone cannot tell whether it was asked for:
  // --late-ms=1000 beside --answer-ms=600 must stay 1000, not become 1200.
  bool lateGiven = false;
  bool answerGiven = false;
  // A repeated option overwrites the value before it, yet each one is checked: "--baud=x
  // --baud=9600" is refused for the first.
  for (const typedoptions::Given& option : given) {
    switch (option.id) {
      case kPort:
        options.port = platform::PortNamed(option.value.c_str(), acceptDevicePaths);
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
        // Only the option's own range is checked here. The comparison with the answer wait has to
        // wait until the loop is done, since --answer-ms or --baud may still follow.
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
        answerGiven = true;
        break;
      case kBaud:
        if (!ReadBaud(option.value, options.baudRate)) {
          error = "option '--baud' needs a whole number of baud (115200, 9600, 250000...), not '" +
                  option.value + "'";
          return CommandLineOutcome::Refused;
        }
        break;
    }
  }
  // The order matters: the answer wait depends on the final baud rate, and the late bound on the
  // final answer wait. A low --baud can therefore lengthen the wait enough that a given --late-ms
  // is refused below.
  if (!answerGiven) options.answerMs = DefaultAnswerMs(options.baudRate);
  if (!lateGiven) {
    options.lateMs = DefaultLateMs(options.answerMs);
  } else if (options.lateMs < options.answerMs) {
    // An answer the read still waits for would already count as late.
    error = "option '--late-ms' (" + std::to_string(options.lateMs) +
            ") is shorter than the answer wait '--answer-ms' (" + std::to_string(options.answerMs) +
            "): give a late bound of at least " + std::to_string(options.answerMs) + " ms";
    return CommandLineOutcome::Refused;
  }
  // The missing port is looked at last, so a bad value in another option is reported first.
  return options.port.empty() ? CommandLineOutcome::Usage : CommandLineOutcome::Run;
}

std::string IgnoredWordLine(const std::string& word) {
  return "ignoring '" + word + "': no option (an option begins with '-', as -P=COM3)";
}

// A null program name falls back to "server"; a std::string must not be built from a null pointer.
std::string UsageText(const char* programName) {
  return std::string("\nUsage: ") + (programName ? programName : "server") +
         " <optiona>\n\n"
         "  -P=<port>    Selects the COM port, ex: -Pcom1.\n"
         "\n\n";
}

std::string HelpText(const char* programName, bool acceptDevicePaths) {
  std::string text = std::string("Usage: ") + (programName ? programName : "server") +
                     " -P=<port> [options]\n\n";
  const std::string client = ClientNamed(programName);
  text +=
      "Relays the requests of MATLAB, Octave and the console client to the LCD\n"
      "controller on a serial port, and the controller's answers back. Runs until a\n"
      "client asks it to shut down (" +
      client + " --shutdown, vantrix(3))";
  // Ends the sentence left open above, so each variant brings its own full stop and line break.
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
  // snprintf cuts the text at this size without a sign of it, so the buffer has to grow with the
  // help text.
  char options[3600];
  // The arguments after the format must keep the order of its placeholders. The first %s, after
  // the --log lines, supplies its own line break in both variants. Bounds and defaults come from
  // the constants, and the 9600 baud figure from DefaultAnswerMs, so they follow a change there;
  // the 500, 50 and 115200 in the wording are typed out and have to be changed by hand.
  std::snprintf(options, sizeof(options),
                "  --quiet         print no per-exchange dumps (the requests and replies);\n"
                "                  notices and failures still show, each after a line\n"
                "                  that names its request's iteration\n"
                "  --log=FILE      also write every console line to FILE (appended), each\n"
                "                  with its date and time to the millisecond%s"
                "  --late-ms=N     after an answer that broke off, drop what the line brings\n"
                "                  until N ms after the request (%d to %d, default %d)\n"
                "                  and the line has been quiet 100 ms; a device later than\n"
                "                  N ms, or line noise just before a short answer, cannot\n"
                "                  be told from an answer. At least --answer-ms; with no\n"
                "                  --late-ms, twice an --answer-ms above 500 (%d at most)\n"
                "  --answer-ms=N   wait N ms for the controller's answer, and for each of\n"
                "                  its bytes (%d to %d, default %d): for a device that\n"
                "                  answers later than %d ms. Below 115200 baud the default\n"
                "                  adds the wire's time of the longest request and an\n"
                "                  answer's head (%d ms at 9600 baud)\n"
                "  --baud=N        run the line at N baud (default 115200): the standard\n"
                "                  rates (1200 to 921600 and more) and, where the driver\n"
                "                  takes one, any other (250000); the startup line shows\n"
                "                  the rate the driver set, and a rate it refuses ends the\n"
                "                  start with its own message\n"
                "  --list-ports    list this machine's serial ports, one a line, with what\n"
                "                  the system tells of each, and exit\n"
                "  --help          print this help and exit\n"
                "  --version       print the release and exit\n"
                "\n"
                "A word that is no option (one without a leading '-', other than P=<port>)\n"
                "is ignored, and said so on standard error.\n"
                "\n"
                "The line runs at 115200 baud (--baud), 8N1, DTR and RTS on, no flow\n"
                "control; a read waits 50 ms at most for the device (--answer-ms). While it\n"
                "runs, %s --status tells its process, port, rate, waits, exchanges and\n"
                "errors. Exit code 0 after a clean shutdown, 1 otherwise.\n",
                acceptDevicePaths
                    ? "; a SIGHUP sent\n"
                      "                  to the server (kill -HUP) reopens FILE instead of\n"
                      "                  ending the run, for logrotate\n"
                    : "\n",
                kLowestLateMs, kHighestLateMs, kDefaultLateMs, kHighestLateMs, kLowestAnswerMs,
                kHighestAnswerMs, kDefaultAnswerMs, kDefaultAnswerMs, DefaultAnswerMs(9600),
                client.c_str());
  return text + options;
}
