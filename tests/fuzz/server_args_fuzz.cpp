// The server's command line on arbitrary argument vectors.
#include <cstring>

#include "fuzz_input.h"
#include "server/command_line.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool acceptPaths = data[0] & 1;
  const std::vector<std::string> args = fuzzinput::Arguments(data + 1, size - 1);
  const std::vector<const char*> argv = fuzzinput::Pointers(args);
  PortChoice choice;
  if (ReadCommandLine(static_cast<int>(args.size()), argv.data(), acceptPaths, choice)) {
    const char* name = choice.Name();
    if (choice.devicePath) {
      FUZZ_CHECK(acceptPaths && name[0] == '/');
    } else {
      FUZZ_CHECK(std::strlen(name) == 4 && std::strncmp(name, "COM", 3) == 0);
      FUZZ_CHECK(name[3] != '0');
    }
  }
  return 0;
}
