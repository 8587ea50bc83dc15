// The hang-up of --hangup-ms: the USB adapter off the bus and back at once,
// the device behind it as it was. The terminal is hung up and a new one
// takes its place under the --link path.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "emulator/terminal.h"

namespace emulator {

class TerminalSwitch {
 public:
  TerminalSwitch(Terminal& terminal, std::string linkPath)
      : terminal_(terminal), linkPath_(std::move(linkPath)), linkedTo_(terminal.SlavePath()) {}

  // Hangs up the terminal (if one is open) and puts a new one in its place:
  // linked before the old one goes, so that a program the hang-up sends
  // back to the link finds the new one; then its path printed as a line.
  // When no new terminal can be opened, says so once and leaves none open
  // until Replace is called again (RetryAtUs). False when the emulator
  // cannot go on: the link could not be moved.
  bool Replace(std::int64_t nowUs);
  // When to try again for a terminal, while none is open; -1 otherwise.
  std::int64_t RetryAtUs() const { return retryAtUs_; }
  // The terminal the link leads to.
  const std::string& LinkedTo() const { return linkedTo_; }

 private:
  static constexpr std::int64_t kRetryUs = 20000;

  Terminal& terminal_;
  std::string linkPath_;
  std::string linkedTo_;
  std::int64_t retryAtUs_ = -1;
  bool toldOfFailure_ = false;
};

}  // namespace emulator
