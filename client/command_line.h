// The client's command line: -S=<message> (--send), -X (--shutdown),
// --status, --help and --version. The one-letter forms are read as leading dashes, a
// letter, an optional '=' and the rest as its value; a word after two
// dashes is a long option (command_line/typed_options.h).
#pragma once

#include <cstdint>
#include <string>

#include "channel/package.h"

// The most characters a message may have; with its 0 element it takes 131
// elements of the 132-element buffer.
constexpr int kMaxMessageCharacters = kMaxPackageElements - 1;  // 130

struct ClientCommand {
  // The message, one element per character and a 0 after it, posted as it
  // stands: element 0 stands where the command goes, element 1 where the
  // length goes. Element 0 == 0 means no message.
  DataPackage message;
  bool shutdown;
  bool status;  // --status: the server's state, and nothing posted
};

enum class ParseResult {
  Ok,
  MessageTooLong,  // a message reached 131 characters; later options unread
  Help,            // --help
  Version,         // --version
  Refused,         // an unknown or wrongly given option: `error` says which
};

// Starts from a command with no message, no shutdown and every buffer
// element 0, then reads argv[1] to argv[argc - 1] in order.
ParseResult ParseArguments(int argc, const char* const* argv, ClientCommand& command,
                           std::string& error);
ParseResult ParseArguments(int argc, const char* const* argv, ClientCommand& command);

// The whole help, for --help.
void PrintHelp(const char* programName);

// A character byte widened as a signed 8-bit value: 128..255 become
// 65408..65535.
std::uint16_t CharacterElement(unsigned char byte);

// True when the buffer's package (element 1 + 3 elements and a terminator)
// fits the 132 elements. A non-ASCII second character declares a length far
// beyond them.
bool MessageFitsPackage(const ClientCommand& command);
