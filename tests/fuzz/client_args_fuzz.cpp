// The client's argument parsing on arbitrary argument vectors.
#include "client/command_line.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::string> args = fuzzinput::Arguments(data, size);
  const std::vector<const char*> argv = fuzzinput::Pointers(args);
  ClientCommand command;
  const ParseResult result =
      ParseArguments(static_cast<int>(args.size()), argv.data(), command);
  if (result == ParseResult::Ok) {
    // The message and its terminator stay inside the buffer.
    int length = 0;
    while (length < kPackageCapacity && command.message.element[length] != 0) ++length;
    FUZZ_CHECK(length <= kMaxMessageCharacters);
    const bool fits = MessageFitsPackage(command);
    FUZZ_CHECK(fits == (command.message.element[1] <= kMaxPackageLength));
  }
  return 0;
}
