// Reading the client's options (classic one-letter forms and GNU long ones
// through getopt_long). It never posts: an option it cannot read is an error.
#include "client/command_line.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "command_line/typed_options.h"

namespace {

enum OptionId { kSend = 1, kShutdown, kStatus, kHelp, kVersion };

// The flag tells whether the option takes a value, and the last character is its one-letter form;
// status, help and version have only the long one.
const std::vector<typedoptions::LongOption> kOptions = {
    {"send", true, kSend, 'S'},
    {"shutdown", false, kShutdown, 'X'},
    {"status", false, kStatus},
    {"help", false, kHelp},
    {"version", false, kVersion},
};

// Copies the value into the buffer with its 0 element; refuses a value that
// reaches 131 characters without writing past the buffer.
ParseResult StoreMessage(const char* value, DataPackage& message) {
  int count = 0;
  for (; value[count] != '\0'; ++count) {
    // Tested before the store: the 131st character arrives at count 130 and is refused, while a
    // message of exactly 130 still has room for its 0 at index 130.
    if (count >= kMaxMessageCharacters) return ParseResult::MessageTooLong;
    message.element[count] = CharacterElement(static_cast<unsigned char>(value[count]));
  }
  message.element[count] = 0;
  return ParseResult::Ok;
}

}  // namespace

// Bytes from 0x80 up are widened as a signed char would be: 'h' stays 104, but 0xE9 becomes
// 0xFFE9.
std::uint16_t CharacterElement(unsigned char byte) {
  return byte < 0x80 ? byte : static_cast<std::uint16_t>(0xFF00u | byte);
}

// The command is meaningful only when the result is Ok. Only the option reader is handed the error
// text, so MessageTooLong brings no words of its own.
ParseResult ParseArguments(int argc, const char* const* argv, ClientCommand& command,
                           std::string& error) {
  // Cleared first, so no stale memory is ever posted past a short message.
  std::memset(&command, 0, sizeof(command));
  std::vector<typedoptions::Given> given;
  if (!typedoptions::Read(argc, argv, kOptions, given, error)) return ParseResult::Refused;
  // A pass of its own, so that help or version wins wherever it stands, even after a message that
  // is too long. If both are given, the first one decides.
  for (const typedoptions::Given& option : given) {
    if (option.id == kHelp) return ParseResult::Help;
    if (option.id == kVersion) return ParseResult::Version;
  }
  for (const typedoptions::Given& option : given) {
    if (option.id == kSend) {
      if (StoreMessage(option.value.c_str(), command.message) != ParseResult::Ok) {
        return ParseResult::MessageTooLong;
      }
    } else if (option.id == kShutdown) {
      command.shutdown = true;
    } else if (option.id == kStatus) {
      command.status = true;
    }
  }
  // Ok also covers a line without options, which leaves the command all zero, and one that sets
  // several fields at once; choosing between them is left to the caller.
  return ParseResult::Ok;
}

ParseResult ParseArguments(int argc, const char* const* argv, ClientCommand& command) {
  std::string error;
  return ParseArguments(argc, argv, command, error);
}

// The limits told here repeat what StoreMessage and MessageFitsPackage enforce, and have to change
// with them.
void PrintHelp(const char* programName) {
  std::printf("Usage: %s -S=<message> | -X | --status\n\n", programName);
  std::fputs(
      "Posts a text message to the vantrix server, asks it to shut down, or tells\n"
      "its state. One run does one thing, and does not wait for the server's reply.\n"
      "\n"
      "Options:\n"
      "  -S=<message>, --send=<message>\n"
      "                  post the message (at most 130 characters; its second\n"
      "                  character 7-bit ASCII), as -S=\"hello world\", -Shi or\n"
      "                  --send \"hello world\"\n"
      "  -X, --shutdown  ask the server to shut down (a message given as well is\n"
      "                  ignored)\n"
      "  --status        tell whether a server runs, and its process, port, release,\n"
      "                  uptime, exchanges relayed, broken answers by cause and the\n"
      "                  last error; posts nothing and takes no lock, so an exchange\n"
      "                  in progress goes on undisturbed (other options are ignored)\n"
      "  --help          print this help and exit\n"
      "  --version       print the release and exit\n"
      "\n"
      "The one-letter options take any number of dashes (or none) and an optional\n"
      "'=': -S=hi, -Shi, --s=hi and S=hi are the same. Exit code 0 and \"Clean\n"
      "exit.\" when the message was posted or the shutdown asked for; 1 otherwise.\n"
      "--status exits 0 when a server runs, 1 when none does.\n",
      stdout);
  std::fflush(stdout);
}

// The message's second character lands in the package's length element. "hello" gives 101 and
// fits; a second byte of 0xC3 becomes 0xFFC3, far above 128, and does not. A message of one
// character has its 0 there and fits.
bool MessageFitsPackage(const ClientCommand& command) {
  return command.message.element[1] <= kMaxPackageLength;
}
