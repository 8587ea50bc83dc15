// A new terminal in place of the one hung up (terminal_switch.h).
#include "emulator/terminal_switch.h"

#include <cstdio>

namespace emulator {

bool TerminalSwitch::Replace(std::int64_t nowUs) {
  std::string error;
  const bool opened = terminal_.OpenSuccessor(error);
  if (!opened && !toldOfFailure_) {
    std::fprintf(stderr, "emulator: can't open a new terminal: %s (trying again)\n",
                 error.c_str());
    toldOfFailure_ = true;
  }
  if (opened && !RelinkTo(linkPath_, linkedTo_, terminal_.SuccessorPath(), error)) {
    std::fprintf(stderr, "emulator: can't link %s: %s\n", linkPath_.c_str(), error.c_str());
    return false;
  }
  terminal_.HangUp();
  if (!opened) {
    retryAtUs_ = nowUs + kRetryUs;
    return true;
  }
  linkedTo_ = terminal_.SlavePath();
  retryAtUs_ = -1;
  toldOfFailure_ = false;
  PrintLine(linkedTo_);
  return true;
}

}  // namespace emulator
