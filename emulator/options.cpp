// The emulator's command line, read by getopt_long (command_line's typed
// options), and its help text. Only fills Options; runs nothing.
#include "emulator/options.h"

#include "command_line/typed_options.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace emulator {
namespace {

// Goes through strtol, so leading blanks and a sign are taken, while an empty text, trailing
// characters or a result outside low..high are refused. `value` is written on success alone; a
// caller's default survives a refusal.
bool ParseNumber(const std::string& text, long low, long high, long& value) {
  if (text.empty()) return false;
  // strtol sets errno when the number overflows a long but doesn't clear it on success, so a value
  // left over from an earlier call would make a good number look wrong.
  errno = 0;
  char* end = nullptr;
  const long parsed = std::strtol(text.c_str(), &end, 10);
  // With no digits at all strtol leaves `end` at the start of the text, so "abc" fails on the same
  // *end test as "12x".
  if (errno != 0 || *end != '\0' || parsed < low || parsed > high) return false;
  value = parsed;
  return true;
}

// Cuts the text at its commas and puts each piece through ParseNumber with 0..255. An empty piece
// is refused there, so "", "2,,5" and "2," all fail. On failure `bytes` keeps the items read
// before the bad one.
bool ParseByteList(const std::string& text, std::vector<std::uint8_t>& bytes) {
  bytes.clear();
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = text.find(',', start);
    long value = 0;
    // For the last item `comma` is npos, and npos - start is a count far past the end, which
    // substr cuts to what is left. In "2,14" the first round takes "2" (start 0, comma 1), the
    // second "14" (start 2, no comma).
    if (!ParseNumber(text.substr(start, comma - start), 0, 255, value)) return false;
    bytes.push_back(static_cast<std::uint8_t>(value));
    if (comma == std::string::npos) return true;
    // After a trailing comma `start` equals the text's size, which substr still accepts: it gives
    // an empty piece instead of throwing.
    start = comma + 1;
  }
}

}  // namespace

namespace {

// Ties a row of kOptions to its case in Apply. A new option needs an id, a row and a case: without
// the case Apply returns true and the option is accepted but has no effect. kHelp and kVersion
// have no case because ParseOptions acts on them before calling Apply.
enum OptionId {
  kLink = 1, kLog, kShortAnswer, kLongAnswer, kBadChecksum, kSilent, kDelayMs, kPartial,
  kExtra, kOversize, kNoise, kFaultFrames, kFaultFrame, kHangupMs, kFaultSeed, kFaultRates,
  kFaultLog, kLineReport, kForeignLine, kPace, kInstant, kBaud, kUsbLatencyMs, kIgnoreStdin,
  kHelp, kVersion,
};

// The flag after the name says whether the option takes a value, and has to agree with Apply: the
// cases for rows marked false don't look at `value`. NameOf reads the same table, so a name
// changed here also changes in the messages built from it, though not in those spelled out in
// Apply and CheckTogether or in the help text.
const std::vector<typedoptions::LongOption> kOptions = {
    {"link", true, kLink},           {"log", true, kLog},
    {"short-answer", true, kShortAnswer}, {"long-answer", true, kLongAnswer},
    {"bad-checksum", false, kBadChecksum}, {"silent", false, kSilent},
    {"delay-ms", true, kDelayMs},    {"partial", true, kPartial},
    {"extra", true, kExtra},         {"oversize", true, kOversize},
    {"noise", true, kNoise},         {"fault-frames", true, kFaultFrames},
    {"fault-frame", true, kFaultFrame}, {"hangup-ms", true, kHangupMs},
    {"fault-seed", true, kFaultSeed}, {"fault-rates", true, kFaultRates},
    {"fault-log", true, kFaultLog},  {"line-report", true, kLineReport},
    {"foreign-line", false, kForeignLine}, {"pace", false, kPace},
    {"instant", false, kInstant},    {"baud", true, kBaud},
    {"usb-latency-ms", true, kUsbLatencyMs},
    {"ignore-stdin", false, kIgnoreStdin},
    {"help", false, kHelp, 'h'},     {"version", false, kVersion},
};

// A linear search through the table; an id without a row gives an empty string, not null, so that
// Apply can append the result unchecked.
const char* NameOf(int id) {
  for (const typedoptions::LongOption& o : kOptions) {
    if (o.id == id) return o.name;
  }
  return "";
}

// What one option does with its value; false with `error` set when the
// value is wrong.
bool Apply(int id, const std::string& value, Options& options, std::string& error) {
  const std::string name = std::string("--") + NameOf(id);
  // Parses into a long and writes `out` after the range check has passed. The message is built
  // from the same bounds, as in "--delay-ms needs a number from 0 to 600000".
  auto number = [&](long low, long high, int& out) {
    long parsed = 0;
    if (!ParseNumber(value, low, high, parsed)) {
      error = name + " needs a number from " + std::to_string(low) + " to " + std::to_string(high);
      return false;
    }
    // Can't lose anything as long as the bounds passed in fit an int; the largest used below is
    // 4000000 for rates and 1000000000 for frame numbers.
    out = static_cast<int>(parsed);
    return true;
  };
  // An empty path is refused because an empty string in Options stands for "not given": "--log="
  // would otherwise pass and silently write no log.
  auto path = [&](std::string& out) {
    out = value;
    if (out.empty()) error = name + " needs a path";
    return !out.empty();
  };
  switch (id) {
    case kLink:
      return path(options.linkPath);
    case kLog:
      return path(options.logPath);
    case kFaultLog:
      return path(options.faultLogPath);
    case kLineReport:
      return path(options.lineReportPath);
    case kShortAnswer: {
      int byte = 0;
      if (!number(0, 255, byte)) return false;
      // A flag of its own is needed because 0 is a valid answer byte, so shortAnswer alone can't
      // show that the option was given.
      options.fixedShortAnswer = true;
      options.shortAnswer = static_cast<std::uint8_t>(byte);
      return true;
    }
    case kLongAnswer: {
      std::vector<std::uint8_t> bytes;
      // Two head bytes are required and the data may be empty: "2,7" is a whole answer with count
      // 0. The upper bound of 257 bytes leaves 255 for data, the most that a one-byte count can
      // announce.
      if (!ParseByteList(value, bytes) || bytes.size() < 2 || bytes.size() > 2 + 255) {
        error = "--long-answer needs h0,h1[,d0,d1,...]: bytes 0 to 255, at most 255 data bytes";
        return false;
      }
      options.fixedLongAnswer = true;
      options.longHead[0] = bytes[0];
      options.longHead[1] = bytes[1];
      // "2,7,10,20" gives head 2, 7 and data 10, 20. assign replaces the data of an earlier
      // --long-answer, so the last one given wins as a whole.
      options.longData.assign(bytes.begin() + 2, bytes.end());
      return true;
    }
    case kDelayMs:
      return number(0, 600000, options.delayMs);
    case kPartial:
      // 0 is a real setting here, an answer cut to nothing, which is why the field's "off" is -1
      // and not 0.
      return number(0, 100000, options.partial);
    case kExtra:
      return number(0, 100000, options.extra);
    case kOversize:
      // Starts one above kLargestLongCount (124), so a count that a reply package can hold is
      // refused; 255 is the end of the count byte's range.
      return number(125, 255, options.oversize);
    case kNoise:
      return number(0, 100000, options.noise);
    case kFaultFrames:
      // 0 is accepted and differs from the default -1: it limits the faults to the first 0 frames.
      return number(0, 1000000000, options.faultFrames);
    case kFaultFrame:
      // Frames are counted from 1, so 0 would name no frame; CheckTogether relies on this when it
      // takes a value above 0 as "given".
      return number(1, 1000000000, options.faultFrame);
    case kHangupMs:
      return number(0, 10000, options.hangupMs);
    case kUsbLatencyMs:
      return number(1, 255, options.usbLatencyMs);
    case kBaud:
      // The lower bound also keeps zero out: the time of a byte is worked out by dividing by the
      // baud rate.
      return number(50, 4000000, options.baud);
    case kFaultSeed: {
      char* end = nullptr;
      // The seed is 64 bits wide, too wide for number(). The first character must be a digit
      // because strtoull would also take blanks and a minus sign, turning "-1" into
      // 18446744073709551615. The comma expression stores the seed first, then tests that nothing
      // follows the digits, so `end` is set by the time it is read.
      if (value.empty() || value[0] < '0' || value[0] > '9' ||
          (options.faultSeed = std::strtoull(value.c_str(), &end, 10), *end != '\0')) {
        error = "--fault-seed needs a whole number";
        return false;
      }
      // It is the seed that turns the drawn faults on; --fault-rates by itself just stores the
      // chances.
      options.randomFaults = true;
      return true;
    }
    case kFaultRates:
      if (!ParseFaultRates(value, options.faultRates, error)) {
        // Keeps a more exact message from ParseFaultRates if there is one, and makes sure a
        // refusal never reaches the user without a text.
        if (error.empty()) error = "--fault-rates needs kind=rate,...";
        return false;
      }
      return true;
    case kBadChecksum:
      options.corruptChecksum = true;
      return true;
    case kSilent:
      options.silent = true;
      return true;
    case kForeignLine:
      options.foreignLine = true;
      return true;
    case kPace:
      options.pace = true;
      return true;
    case kInstant:
      // Shares its field with --pace, so of the two the one given last decides.
      options.pace = false;
      return true;
    case kIgnoreStdin:
      options.ignoreInput = true;
      return true;
  }
  return true;
}

// What no single option can tell: options that cannot go together, or one
// that needs another.
bool CheckTogether(const Options& options, std::string& error) {
  // The two tests differ because the valid ranges do: --fault-frames 0 counts as given, while
  // --fault-frame starts at 1. Both default to -1.
  if (options.faultFrame > 0 && options.faultFrames >= 0) {
    error = "--fault-frame and --fault-frames can't be given together";
    return false;
  }
  if (options.hangupMs >= 0 && options.linkPath.empty()) {
    // Whoever used the terminal finds the next one by the link only.
    error = "--hangup-ms needs --link";
    return false;
  }
  if (options.hangupMs >= 0 && options.randomFaults) {
    // A seed draws its own faults for every frame: no frame is chosen.
    // Its own hang-ups are a kind of --fault-rates.
    error = "--hangup-ms can't be given with --fault-seed";
    return false;
  }
  // Looks at the rate whether or not a seed was given. A hangup rate of 0 passes without a link,
  // since it asks for no hang-up.
  if (options.faultRates.hangUp > 0 && options.linkPath.empty()) {
    error = "--fault-rates with hangup needs --link";
    return false;
  }
  return true;
}

}  // namespace

// Works in three steps: the whole command line is read into `given`, the options are applied in
// the order given, then their combination is checked. `options` may be partly filled when the
// outcome is Error, Help or Version.
ParseOutcome ParseOptions(int argc, const char* const* argv, Options& options,
                          std::string& error) {
  std::vector<typedoptions::Given> given;
  // A command line that can't be read ends here, before any option takes effect, so even a --help
  // on it isn't acted on.
  if (!typedoptions::Read(argc, argv, kOptions, given, error, typedoptions::Forms::LongOnly)) {
    return ParseOutcome::Error;
  }
  // Order matters: "--help --delay-ms x" gives Help, but "--delay-ms x --help" gives Error, since
  // the bad value is met first. For a repeated option that sets a single value, the last one
  // stays.
  for (const typedoptions::Given& option : given) {
    if (option.id == kHelp) return ParseOutcome::Help;
    if (option.id == kVersion) return ParseOutcome::Version;
    if (!Apply(option.id, option.value, options, error)) return ParseOutcome::Error;
  }
  // Checked after the loop so that the result doesn't depend on the order: --hangup-ms may come
  // before the --link it needs.
  return CheckTogether(options, error) ? ParseOutcome::Run : ParseOutcome::Error;
}

// The ranges and defaults in the text are written out by hand, not taken from Apply or Options, so
// a bound changed there has to be changed here too. programName must not be null, as it is
// appended as a C string.
std::string UsageText(const char* programName) {
  std::string text = "Usage: ";
  text += programName;
  // The raw string begins right after the parenthesis, so " [options]" continues the usage line
  // after the program's name. Line breaks and indentation from here on are printed exactly as they
  // stand.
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
  --hangup-ms N       N ms (0..10000) after a frame is received, hang up the
                      terminal as a USB serial driver does when its adapter
                      drops off the bus (its user sees a hang-up: reads end,
                      writes fail) and go on with a new one: --link, which
                      this needs, leads to it before the old one goes, and
                      its path is printed as a line. The device stays: what
                      it sends at the hang-up or later goes to the new one.
                      Not with --fault-seed (its own kind there: hangup)
  --fault-frames N    apply --silent, --delay-ms, --partial, --extra,
                      --oversize, --noise, --bad-checksum and --hangup-ms to
                      the first N frames only
  --fault-frame K     apply them to the K-th frame received (K >= 1) only;
                      not with --fault-frames
  --fault-seed S      draw a fault for every frame from seed S (a whole
                      number), with the chances of --fault-rates: the same
                      seed and rates give the same fault for the n-th frame
  --fault-rates kind=rate,...
                      the chance per frame (0 to 1) of each kind: silent,
                      late (1 to 1000 ms), partial (at least one byte
                      missing), noise (1 to 3 bytes 160 + (payload byte 0 +
                      i) mod 32 before the answer), checksum and oversize
                      (long answers only; count 125..255), slow (5 to 45
                      ms late: inside a 50 ms read), hangup (the terminal
                      hung up 0 to 30 ms after the frame, as --hangup-ms
                      does, and the answer 5 to 45 ms late, so often on the
                      new terminal; needs --link)
  --fault-log FILE    with --fault-seed: one line per fault met, "frame N
                      kind amount" (N counts frames from 1; a hangup's line
                      adds its answer's delay), written as the frame
                      arrives, before its answer
  --line-report FILE  write the terminal's line settings, as the program on
                      its other side left them, whenever a frame arrives and
                      they differ from the last written: one line of
                      name=value pairs (speed, csize, parenb, parodd, cstopb,
                      crtscts, ixon, ixoff, ixany, icanon, echo, isig, iexten,
                      opost, icrnl, inlcr, igncr, istrip, inpck, clocal, cread)
  --foreign-line      start the terminal at 9600 baud, 7 data bits, even
                      parity, 2 stop bits, RTS/CTS and XON/XOFF, canonical
                      with echo: what its user does not set shows
  --pace              take the time of a 115200 baud 8N1 line for every byte,
                      received and sent (86.8 us a byte; --baud sets the
                      rate), and say the rate on standard error
  --instant           move bytes as fast as the terminal allows (default)
  --baud N            the rate --pace takes the time of (50..4000000, default
                      115200; 1041.7 us a byte at 9600): a terminal carries
                      no rate, so the emulator paces by its own clock
  --usb-latency-ms N  hand the bytes sent over as a USB serial adapter with a
                      latency timer of N ms (1..255; 16 on the common chips)
                      does: held in its buffer, all written at once when the
                      timer (running free from the start) fires with bytes
                      held, or when 62 bytes (a full packet) are held
  --ignore-stdin      do not stop when standard input closes (a pipe or a
                      file; a terminal is never watched)
  --help, -h          print this text and exit
  --version           print the release and exit

Every option may also be written --name=value, and shortened while it stays
unambiguous.
)";
  return text;
}

}  // namespace emulator
