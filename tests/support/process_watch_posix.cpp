// Start gates for children and what /proc says a child sleeps in (see
// process_watch.h). Reads /proc only; never signals a process.
#include "process_watch.h"
#include "object_files.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace testsupport {

StartGate::StartGate() {
  int ends[2];
  if (pipe(ends) != 0) return;
  // Children inherit the read end only: a write end left in a child would
  // keep the gate shut for ever.
  if (fcntl(ends[1], F_SETFD, FD_CLOEXEC) != 0) {
    close(ends[0]);
    close(ends[1]);
    return;
  }
  readFd_ = ends[0];
  writeFd_ = ends[1];
}

StartGate::~StartGate() {
  Open();
  if (readFd_ >= 0) close(readFd_);
}

std::string StartGate::Token() const { return std::to_string(readFd_); }

void StartGate::Open() {
  if (writeFd_ >= 0) close(writeFd_);
  writeFd_ = -1;
}

bool PassGate(const char* token) {
  char* end = nullptr;
  const long fd = std::strtol(token, &end, 10);
  if (end == token || *end != '\0' || fd < 0) return false;
  char byte = 0;
  ssize_t got = 0;
  do {
    got = read(static_cast<int>(fd), &byte, 1);
  } while (got < 0 && errno == EINTR);
  // Nothing is ever written: the end of the pipe is the opening.
  return got == 0;
}

bool BlockedCallOf(int pid, BlockedCall* call) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/syscall");
  std::string line;
  if (!std::getline(file, line)) return false;
  // "running", "-1 sp pc" outside a call, or "nr a0 ... a5 sp pc".
  std::istringstream fields(line);
  long number = -1;
  if (!(fields >> number) || number < 0) return false;
  for (std::uint64_t& argument : call->arguments) {
    std::string hex;
    if (!(fields >> hex)) return false;
    argument = std::strtoull(hex.c_str(), nullptr, 16);
  }
  call->number = number;
  return true;
}

std::string MappedFileAt(int pid, std::uint64_t address) {
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  std::string line;
  // "start-end perms offset device inode path"
  while (std::getline(maps, line)) {
    std::istringstream fields(line);
    std::string range, perms, offset, device, inode, path;
    if (!(fields >> range >> perms >> offset >> device >> inode)) continue;
    const size_t dash = range.find('-');
    if (dash == std::string::npos) continue;
    const std::uint64_t start = std::strtoull(range.substr(0, dash).c_str(), nullptr, 16);
    const std::uint64_t end = std::strtoull(range.substr(dash + 1).c_str(), nullptr, 16);
    if (address < start || address >= end) continue;
    std::getline(fields >> std::ws, path);
    return path;
  }
  return "";
}

bool IsReadOf(const BlockedCall& call, int fd) {
  return call.number == SYS_read && call.arguments[0] == static_cast<std::uint64_t>(fd);
}

bool IsSharedFutexWait(const BlockedCall& call) {
  if (call.number != SYS_futex) return false;
  const std::uint64_t op = call.arguments[1];
  const std::uint64_t command = op & FUTEX_CMD_MASK;
  return (op & FUTEX_PRIVATE_FLAG) == 0 &&
         (command == FUTEX_WAIT || command == FUTEX_WAIT_BITSET);
}

bool IsSharedFutexWaitOn(int pid, const BlockedCall& call, const char* objectName) {
  if (!IsSharedFutexWait(call)) return false;
  return MappedFileAt(pid, call.arguments[0]) == ObjectFile(objectName);
}

std::int64_t ProcessorTimeMs(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // Fields after the command name, which is in parentheses and may hold spaces.
  const std::size_t close = text.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  long long utime = -1, stime = -1;
  // state is field 3; utime and stime are fields 14 and 15.
  for (int index = 3; index <= 15 && fields >> field; ++index) {
    if (index == 14) utime = std::atoll(field.c_str());
    if (index == 15) stime = std::atoll(field.c_str());
  }
  if (utime < 0 || stime < 0) return -1;
  const long ticks = sysconf(_SC_CLK_TCK);
  return (utime + stime) * 1000 / (ticks > 0 ? ticks : 100);
}

}  // namespace testsupport
