// An emulator's --fault-log read while the emulator writes it: each fault
// as soon as its line is whole. The emulator writes a frame's line when
// the frame arrives, before its answer is due, so a fault read here may
// still be on its way.
#pragma once

#include <string>
#include <vector>

namespace soak {

// One line, "frame N kind amount" ("frame N hangup ms-to-hang-up
// answer-delay-ms" for a hang-up).
struct LoggedFault {
  long frame = 0;
  std::string kind;
  int amount = 0;
  int answerDelayMs = 0;  // hangup only
};

class FaultLogWatch {
 public:
  FaultLogWatch() = default;
  FaultLogWatch(const FaultLogWatch&) = delete;
  FaultLogWatch& operator=(const FaultLogWatch&) = delete;
  ~FaultLogWatch() { Close(); }

  // Reads `path` from its start from now on (the log of a new emulator);
  // the one read before is let go.
  void Follow(const std::string& path);
  // The faults whose lines were completed since the last call.
  std::vector<LoggedFault> Take();

 private:
  void Close();

  std::string path_;
  int fd_ = -1;
  std::string pending_;  // a line not yet whole
};

}  // namespace soak
