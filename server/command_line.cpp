#include "server/command_line.h"

#include <cstring>

namespace {

// "com" or "COM" and at least one more character: that character.
bool PortCharacter(const char* value, char& character) {
  if ((std::strncmp(value, "com", 3) == 0 || std::strncmp(value, "COM", 3) == 0) &&
      value[3] != '\0') {
    character = value[3];
    return true;
  }
  return false;
}

}  // namespace

bool ReadCommandLine(int argc, const char* const* argv, bool acceptDevicePaths,
                     PortChoice& choice) {
  if (argc < 2) return false;
  for (int i = 1; i < argc; ++i) {
    const char* option = argv[i];
    while (*option == '-') ++option;
    const char letter = *option;
    if (letter == '\0') continue;
    const char* value = option + 1;
    if (*value == '=') ++value;
    if (letter != 'P' && letter != 'p') continue;

    char character = '0';
    if (PortCharacter(value, character)) {
      choice.portCharacter = character;
      choice.devicePath = nullptr;
    } else if (acceptDevicePaths && value[0] == '/') {
      choice.devicePath = value;
    } else {
      return false;
    }
  }
  if (choice.devicePath) return true;
  if (choice.portCharacter == '0') return false;
  choice.portName[3] = choice.portCharacter;
  return true;
}

void PrintUsage(std::FILE* out, const char* programName) {
  std::fprintf(out, "\nUsage: %s <optiona>\n\n", programName ? programName : "server");
  std::fprintf(out, "  -P=<port>    Selects the COM port, ex: -Pcom1.\n");
  std::fprintf(out, "\n\n");
}
