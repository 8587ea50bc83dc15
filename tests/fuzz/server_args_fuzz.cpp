// The server's command line on arbitrary argument vectors.
#include <cstring>

#include "fuzz_input.h"
#include "platform/port_names.h"
#include "platform/serial_port.h"
#include "server/command_line.h"

// The low bit of the first byte sets acceptPaths and the remaining bytes become the arguments, so
// inputs reach both settings.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // An empty input has no data[0], and size - 1 would wrap to a huge length.
  if (size == 0) return 0;
  const bool acceptPaths = data[0] & 1;
  const std::vector<std::string> args = fuzzinput::Arguments(data + 1, size - 1);
  const std::vector<const char*> argv = fuzzinput::Pointers(args);
  ServerOptions options;
  std::string error;
  const CommandLineOutcome outcome =
      ReadCommandLine(static_cast<int>(args.size()), argv.data(), acceptPaths, options, error);
  if (outcome == CommandLineOutcome::Run) {
    const char* name = options.port.c_str();
    // A name with a leading slash may come out only under acceptPaths; without one it needs a COM
    // number in range.
    if (name[0] == '/') {
      FUZZ_CHECK(acceptPaths);
    } else {
      FUZZ_CHECK(platform::ComPortNumber(name) >= 1 &&
                 platform::ComPortNumber(name) <= platform::kHighestComPort);
    }
    FUZZ_CHECK(options.lateMs >= kLowestLateMs && options.lateMs <= kHighestLateMs);
    FUZZ_CHECK(error.empty());
  }
  // A refusal must carry its reason in error.
  if (outcome == CommandLineOutcome::Refused) FUZZ_CHECK(!error.empty());
  return 0;
}
