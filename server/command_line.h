// The server's command line: the port (-P=<port>, --port), the console's
// and the log's options, the late bound, --help and --version.
#pragma once

#include <string>

constexpr int kDefaultLateMs = 1000;
constexpr int kLowestLateMs = 100;
constexpr int kHighestLateMs = 10000;

struct ServerOptions {
  // The port as it is opened and shown in the port line: "COM1" to
  // "COM256" (however "com" or "COM" was written), or a device path where
  // the platform takes one; "" while none is chosen.
  std::string port;
  bool quiet = false;    // --quiet: no per-exchange dumps
  std::string logPath;   // --log FILE
  int lateMs = kDefaultLateMs;  // --late-ms N
};

enum class CommandLineOutcome {
  Run,
  Help,     // --help: the whole help, exit code 0
  Version,  // --version: the release, exit code 0
  Usage,    // no port, or a value that names none: the usage text, exit 1
  Refused,  // an option that is unknown or wrongly given: exit 1
};

// Reads argv[1..argc-1]. A later port option replaces an earlier one, and
// the first value that names no port ends the reading. For Usage `error`
// names the refused value (empty when simply no port was chosen); for
// Refused it names the option and what is wrong.
CommandLineOutcome ReadCommandLine(int argc, const char* const* argv, bool acceptDevicePaths,
                                   ServerOptions& options, std::string& error);

// The port a -P value names, as in ServerOptions::port; "" for none.
// "com" or "COM" and 1 to 256; with device paths, an absolute path, or a
// device name beginning with "tty", which is taken in /dev.
std::string PortNamed(const char* value, bool acceptDevicePaths);

// The usage text.
std::string UsageText(const char* programName);
// The whole help, for --help.
std::string HelpText(const char* programName, bool acceptDevicePaths);
