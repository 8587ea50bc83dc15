// Command-line options of the LCD controller emulator.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "emulator/random_faults.h"

namespace emulator {

// What the emulator answers and how it misbehaves. A negative count means
// "off" for the fault options.
struct Options {
  std::string linkPath;  // --link: symlink to the pty's slave side
  std::string logPath;   // --log: one line per frame received

  bool fixedShortAnswer = false;  // --short-answer B
  std::uint8_t shortAnswer = 0;
  bool fixedLongAnswer = false;  // --long-answer h0,h1,d0,d1,...
  std::uint8_t longHead[2] = {0, 0};
  std::vector<std::uint8_t> longData;
  bool corruptChecksum = false;  // --bad-checksum

  bool silent = false;     // --silent
  int delayMs = 0;         // --delay-ms N
  int partial = -1;        // --partial N
  int extra = 0;           // --extra N
  int oversize = -1;       // --oversize N
  int noise = 0;           // --noise N
  int faultFrames = -1;    // --fault-frames N: faults apply to the first N frames only
  int faultFrame = -1;     // --fault-frame K: faults apply to the K-th frame only
  int hangupMs = -1;       // --hangup-ms N: the terminal hung up N ms after a faulty frame
  bool pace = false;       // --pace / --instant
  int baud = 115200;       // --baud N: the rate --pace takes the time of
  int usbLatencyMs = 0;    // --usb-latency-ms N: sent bytes go in packets, as a USB adapter's
  bool ignoreInput = false;  // --ignore-stdin

  // Seeded faults, one drawn for every frame (random_faults.h).
  bool randomFaults = false;       // --fault-seed S
  std::uint64_t faultSeed = 0;
  FaultRates faultRates;           // --fault-rates kind=rate,...
  std::string faultLogPath;        // --fault-log FILE: one line per fault met

  std::string lineReportPath;  // --line-report FILE: the line's settings as its user left them
  bool foreignLine = false;    // --foreign-line: start the line far from 115200 8N1 raw
};

enum class ParseOutcome { Run, Help, Version, Error };

// Fills `options` from the GNU long options (getopt_long); on Error,
// `error` says what was wrong, as a line without the program's name.
ParseOutcome ParseOptions(int argc, const char* const* argv, Options& options, std::string& error);

// The text printed by --help.
std::string UsageText(const char* programName);

}  // namespace emulator
