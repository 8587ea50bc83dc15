#include "emulator/options.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace emulator {
namespace {

bool ParseNumber(const std::string& text, long low, long high, long& value) {
  if (text.empty()) return false;
  errno = 0;
  char* end = nullptr;
  const long parsed = std::strtol(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || parsed < low || parsed > high) return false;
  value = parsed;
  return true;
}

bool ParseByteList(const std::string& text, std::vector<std::uint8_t>& bytes) {
  bytes.clear();
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = text.find(',', start);
    long value = 0;
    if (!ParseNumber(text.substr(start, comma - start), 0, 255, value)) return false;
    bytes.push_back(static_cast<std::uint8_t>(value));
    if (comma == std::string::npos) return true;
    start = comma + 1;
  }
}

}  // namespace

ParseOutcome ParseOptions(int argc, const char* const* argv, Options& options,
                          std::string& error) {
  for (int i = 1; i < argc; ++i) {
    std::string name = argv[i];
    std::string value;
    bool hasValue = false;
    const std::size_t equals = name.find('=');
    if (name.rfind("--", 0) == 0 && equals != std::string::npos) {
      value = name.substr(equals + 1);
      name = name.substr(0, equals);
      hasValue = true;
    }
    auto takeValue = [&](std::string& out) {
      if (hasValue) {
        out = value;
        return true;
      }
      if (i + 1 >= argc) return false;
      out = argv[++i];
      return true;
    };
    auto takeNumber = [&](long low, long high, int& out) {
      std::string text;
      long parsed = 0;
      if (!takeValue(text) || !ParseNumber(text, low, high, parsed)) {
        error = name + " needs a number from " + std::to_string(low) + " to " +
                std::to_string(high);
        return false;
      }
      out = static_cast<int>(parsed);
      return true;
    };

    if (name == "--help" || name == "-h") return ParseOutcome::Help;
    if (name == "--link" || name == "--log") {
      std::string& target = (name == "--link") ? options.linkPath : options.logPath;
      if (!takeValue(target) || target.empty()) {
        error = name + " needs a path";
        return ParseOutcome::Error;
      }
    } else if (name == "--short-answer") {
      int byte = 0;
      if (!takeNumber(0, 255, byte)) return ParseOutcome::Error;
      options.fixedShortAnswer = true;
      options.shortAnswer = static_cast<std::uint8_t>(byte);
    } else if (name == "--long-answer") {
      std::string text;
      std::vector<std::uint8_t> bytes;
      if (!takeValue(text) || !ParseByteList(text, bytes) || bytes.size() < 2 ||
          bytes.size() > 2 + 255) {
        error = "--long-answer needs h0,h1[,d0,d1,...]: bytes 0 to 255, at most 255 data bytes";
        return ParseOutcome::Error;
      }
      options.fixedLongAnswer = true;
      options.longHead[0] = bytes[0];
      options.longHead[1] = bytes[1];
      options.longData.assign(bytes.begin() + 2, bytes.end());
    } else if (name == "--bad-checksum") {
      options.corruptChecksum = true;
    } else if (name == "--silent") {
      options.silent = true;
    } else if (name == "--delay-ms") {
      if (!takeNumber(0, 600000, options.delayMs)) return ParseOutcome::Error;
    } else if (name == "--partial") {
      if (!takeNumber(0, 100000, options.partial)) return ParseOutcome::Error;
    } else if (name == "--extra") {
      if (!takeNumber(0, 100000, options.extra)) return ParseOutcome::Error;
    } else if (name == "--oversize") {
      if (!takeNumber(125, 255, options.oversize)) return ParseOutcome::Error;
    } else if (name == "--noise") {
      if (!takeNumber(0, 100000, options.noise)) return ParseOutcome::Error;
    } else if (name == "--fault-frames") {
      if (!takeNumber(0, 1000000000, options.faultFrames)) return ParseOutcome::Error;
    } else if (name == "--pace") {
      options.pace = true;
    } else if (name == "--instant") {
      options.pace = false;
    } else if (name == "--ignore-stdin") {
      options.ignoreInput = true;
    } else {
      error = "unknown option " + std::string(argv[i]);
      return ParseOutcome::Error;
    }
    if (hasValue && (name == "--help" || name == "--silent" || name == "--pace" ||
                     name == "--instant" || name == "--bad-checksum" ||
                     name == "--ignore-stdin")) {
      error = name + " takes no value";
      return ParseOutcome::Error;
    }
  }
  return ParseOutcome::Run;
}

std::string UsageText(const char* programName) {
  std::string text = "Usage: ";
  text += programName;
  text += R"( [options]

Emulates the LCD controller on a pseudo-terminal. Prints the path of the
terminal's device (the side a server opens) as the first line of standard
output, then answers every request frame that arrives on it. Stops on SIGTERM,
SIGINT or SIGHUP, or when its standard input closes. Standard input is watched
only when it is a pipe or a file: a terminal (so `emulator ... &` in an
interactive shell keeps running in the background), /dev/null and
--ignore-stdin are not watched.

A request frame is: command, length L, L payload bytes, checksum (L + 3 bytes).
  command 17: answered with one byte. Default: payload byte 0 + 1 (mod 256),
              or 1 when that would be 0 or there is no payload.
  command 18: answered with h0 h1 n, n data bytes, checksum, closing byte,
              where checksum = (h1 + n + data) mod 256 and closing byte = 3.
              Default: h0 = 2, h1 = payload byte 0 (0 without payload),
              data = the payload's first n bytes, n = min(L, 124).
  any other:  logged, not answered.

Options:
  --link PATH         make PATH a symlink to the terminal, removed on exit; a
                      stale link is replaced, but not one to a terminal still
                      in use (another emulator's) nor a path that is no link
  --log FILE          write one line per frame received: its bytes in decimal,
                      separated by single spaces, flushed at once
  --short-answer B    answer every command 17 with byte B (0..255)
  --long-answer h0,h1[,d0,...]
                      answer every command 18 with this head and data; the
                      count, checksum and closing byte are added
  --bad-checksum      add 1 to the checksum byte of every long answer
  --silent            answer nothing
  --delay-ms N        wait N ms before answering
  --partial N         send only the first N bytes of each answer
  --extra N           append N extra bytes (224, 225, ...) to each answer
  --oversize N        long answers announce count N (125..255) and send N + 2
                      tail bytes: data 0, 1, 2, ..., then checksum, closing byte
  --noise N           send N noise bytes (160, 161, ...) before each answer
  --fault-frames N    apply --silent, --delay-ms, --partial, --extra,
                      --oversize, --noise and --bad-checksum to the first N
                      frames only
  --pace              take the time of a 115200 baud 8N1 line for every byte,
                      received and sent (86.8 us a byte)
  --instant           move bytes as fast as the terminal allows (default)
  --ignore-stdin      do not stop when standard input closes (a pipe or a
                      file; a terminal is never watched)
  --help              print this text
)";
  return text;
}

}  // namespace emulator
