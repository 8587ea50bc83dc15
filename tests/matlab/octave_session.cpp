/*
 * Builds an octave-cli argument list in which addpath calls for the extension and helper
 * directories precede the caller's code, then runs it under the given timeout.
 */
#include "octave_session.h"

namespace octavetest {

std::vector<std::string> OctaveCommand(const std::string& code) {
  const std::string path = std::string("addpath('") + VANTRIX_OCTAVE_MEX_DIR + "'); addpath('" +
                           VANTRIX_OCTAVE_HELPERS_DIR + "'); ";
  return {VANTRIX_OCTAVE_CLI, "-q", "--no-gui", "--norc", "--eval", path + code};
}

testsupport::ProgramResult Octave(const std::string& code, std::uint32_t timeoutMs) {
  return testsupport::RunProgram(OctaveCommand(code), timeoutMs);
}

}  // namespace octavetest
