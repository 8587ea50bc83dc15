// Reading an emulator's fault log as it grows (see soak_fault_log.h).
#include "soak_fault_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

namespace soak {

void FaultLogWatch::Follow(const std::string& path) {
  Close();
  path_ = path;
  pending_.clear();
}

void FaultLogWatch::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

std::vector<LoggedFault> FaultLogWatch::Take() {
  std::vector<LoggedFault> faults;
  // The emulator creates its log as it starts: until then there is none.
  if (fd_ < 0 && !path_.empty()) fd_ = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) return faults;
  char buffer[4096];
  ssize_t got;
  while ((got = read(fd_, buffer, sizeof(buffer))) > 0) {
    pending_.append(buffer, static_cast<std::size_t>(got));
  }
  std::size_t start = 0, end;
  while ((end = pending_.find('\n', start)) != std::string::npos) {
    const std::string line = pending_.substr(start, end - start);
    start = end + 1;
    LoggedFault fault;
    char kind[32];
    const int fields = std::sscanf(line.c_str(), "frame %ld %31s %d %d", &fault.frame, kind,
                                   &fault.amount, &fault.answerDelayMs);
    if (fields < 3) continue;
    fault.kind = kind;
    faults.push_back(fault);
  }
  pending_.erase(0, start);
  return faults;
}

}  // namespace soak
