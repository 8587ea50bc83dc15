// octave-cli runs with the extension, its m-functions and the Octave test
// helpers (tests/matlab/octave) on the path, for the suites that drive the
// real extension inside Octave.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "program.h"

namespace octavetest {

// The command line that runs `code`.
std::vector<std::string> OctaveCommand(const std::string& code);
// Runs `code` to its end; the watchdog kills Octave after timeoutMs.
testsupport::ProgramResult Octave(const std::string& code, std::uint32_t timeoutMs = 60000);

}  // namespace octavetest
