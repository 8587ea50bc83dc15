// The server's command line: one option, -P, that selects the port.
#pragma once

#include <cstdio>

// The port name: "COM" and the chosen character, or a device path where
// the platform accepts one (then `devicePath` points into argv).
struct PortChoice {
  char portCharacter = '0';  // '0': no port chosen
  char portName[5] = {'C', 'O', 'M', '1', '\0'};
  const char* devicePath = nullptr;

  const char* Name() const { return devicePath ? devicePath : portName; }
};

// Reads argv[1..argc-1]. False when the usage text must be printed: no
// argument, a -P value that names no port, or no port chosen at the end.
bool ReadCommandLine(int argc, const char* const* argv, bool acceptDevicePaths,
                     PortChoice& choice);

// The usage text, in its three writes.
void PrintUsage(std::FILE* out, const char* programName);
