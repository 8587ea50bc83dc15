#include "client/command_line.h"

#include <cstring>

namespace {

// Copies the value into the buffer with its 0 element; refuses a value that
// reaches 131 characters without writing past the buffer.
ParseResult StoreMessage(const char* value, DataPackage& message) {
  int count = 0;
  for (; value[count] != '\0'; ++count) {
    if (count >= kMaxMessageCharacters) return ParseResult::MessageTooLong;
    message.element[count] = CharacterElement(static_cast<unsigned char>(value[count]));
  }
  message.element[count] = 0;
  return ParseResult::Ok;
}

}  // namespace

std::uint16_t CharacterElement(unsigned char byte) {
  return byte < 0x80 ? byte : static_cast<std::uint16_t>(0xFF00u | byte);
}

ParseResult ParseArguments(int argc, const char* const* argv, ClientCommand& command) {
  // Cleared first, so no stale memory is ever posted past a short message.
  std::memset(&command, 0, sizeof(command));
  for (int i = 1; i < argc; ++i) {
    const char* cursor = argv[i];
    if (cursor == nullptr) continue;
    while (*cursor == '-') ++cursor;
    const char letter = *cursor;
    if (letter == '\0') continue;  // empty, or dashes only
    ++cursor;
    if (*cursor == '=') ++cursor;
    if (letter == 'S' || letter == 's') {
      if (StoreMessage(cursor, command.message) != ParseResult::Ok) {
        return ParseResult::MessageTooLong;
      }
    } else if (letter == 'X' || letter == 'x') {
      command.shutdown = true;
    }
  }
  return ParseResult::Ok;
}

bool MessageFitsPackage(const ClientCommand& command) {
  return command.message.element[1] <= kMaxPackageLength;
}
