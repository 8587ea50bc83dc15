// The server's command line: the port (-P=<port>, -P <port>, --port), the
// console's and the log's options, the line's rate, the answer wait, the
// late bound, --list-ports, --help and --version.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "server/late_bound.h"

// How long a read waits for the controller's answer: 50 ms as the
// controller is built to answer, longer for a slower device.
constexpr int kDefaultAnswerMs = 50;
constexpr int kLowestAnswerMs = 1;
constexpr int kHighestAnswerMs = 10000;
// The line's rate: any whole number of baud is read; the port says which
// it takes. Below the classic 115200 an answer takes the wire's time, which
// the answer wait not given then makes room for.
constexpr std::uint32_t kDefaultBaudRate = 115200;
constexpr std::uint32_t kHighestBaudRate = 4294967295u;

struct ServerOptions {
  // The port as it is opened and shown in the port line: "COM1" to
  // "COM256" (however "com" or "COM" was written), or a device path where
  // the platform takes one; "" while none is chosen.
  std::string port;
  bool quiet = false;    // --quiet: no per-exchange dumps
  std::string logPath;   // --log FILE
  // --late-ms N; never below answerMs. Not given: 1000, or twice an
  // answer wait above 500 ms (at most 10000), so that a device late by as
  // much again as its wait is still waited out.
  int lateMs = kDefaultLateMs;
  // --answer-ms N. Not given: 50, or below 115200 baud 50 and the wire's
  // time of the longest request and an answer's head (DefaultAnswerMs).
  int answerMs = kDefaultAnswerMs;
  std::uint32_t baudRate = kDefaultBaudRate;  // --baud N
  // Words without a leading '-' that name no option ("COM4" after -P COM3):
  // ignored, as the server has always done, and told on standard error.
  std::vector<std::string> ignoredWords;
};

// The answer wait when none is given, at `baudRate`.
int DefaultAnswerMs(std::uint32_t baudRate);

enum class CommandLineOutcome {
  Run,
  Help,       // --help: the whole help, exit code 0
  Version,    // --version: the release, exit code 0
  ListPorts,  // --list-ports: the machine's serial ports, exit code 0
  Usage,      // no port, or a value that names none: the usage text, exit 1
  Refused,    // an option that is unknown or wrongly given: exit 1
};

// Reads argv[1..argc-1]. A later port option replaces an earlier one, and
// the first value that names no port ends the reading. For Usage `error`
// names the refused value (empty when simply no port was chosen); for
// Refused it names the option and what is wrong (a --late-ms below
// --answer-ms is refused, not raised: the user chose both).
CommandLineOutcome ReadCommandLine(int argc, const char* const* argv, bool acceptDevicePaths,
                                   ServerOptions& options, std::string& error);

// The line that tells a word of ignoredWords, without the program's name:
// "ignoring 'COM4': no option (an option begins with '-', as -P=COM3)".
std::string IgnoredWordLine(const std::string& word);

// The usage text.
std::string UsageText(const char* programName);
// The whole help, for --help.
std::string HelpText(const char* programName, bool acceptDevicePaths);
