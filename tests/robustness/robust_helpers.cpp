#include "robust_helpers.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "child_process.h"

#ifndef VANTRIX_CLIENT_PATH
#define VANTRIX_CLIENT_PATH ""
#endif

extern char** environ;

namespace robusttest {

std::string ClientPath() {
  const char* path = std::getenv("VANTRIX_CLIENT");
  return (path && *path) ? path : VANTRIX_CLIENT_PATH;
}

testsupport::ProgramResult RunClient(const std::vector<std::string>& args,
                                     std::uint32_t timeoutMs) {
  std::vector<std::string> argv = {ClientPath()};
  argv.insert(argv.end(), args.begin(), args.end());
  return testsupport::RunProgram(argv, timeoutMs);
}

testsupport::ProgramResult RunClientQuickly(const std::vector<std::string>& args) {
  testsupport::ProgramResult result;
  std::vector<std::string> argv = {ClientPath()};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> pointers;
  for (std::string& arg : argv) pointers.push_back(&arg[0]);
  pointers.push_back(nullptr);

  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0) return result;
  if (pipe2(err, O_CLOEXEC) != 0) {
    close(out[0]);
    close(out[1]);
    return result;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, pointers[0], &actions, nullptr, pointers.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  close(err[1]);
  if (spawned != 0) {
    close(out[0]);
    close(err[0]);
    return result;
  }
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  int open = 2;
  const std::int64_t deadline = NowMs() + kExchangeBoundMs;
  while (open > 0) {
    const std::int64_t left = deadline - NowMs();
    if (left <= 0 || poll(fds, 2, static_cast<int>(left)) == 0) {
      result.timedOut = true;
      kill(pid, SIGKILL);
      break;
    }
    for (pollfd& fd : fds) {
      if (fd.fd < 0 || !(fd.revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buffer[512];
      const ssize_t got = read(fd.fd, buffer, sizeof(buffer));
      if (got > 0) {
        (fd.fd == out[0] ? result.out : result.err).append(buffer, static_cast<size_t>(got));
      } else {
        fd.fd = -1;
        --open;
      }
    }
  }
  close(out[0]);
  close(err[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (result.timedOut) {
    result.exitCode = -1;
  } else if (WIFEXITED(status)) {
    result.exitCode = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.exitCode = 128 + WTERMSIG(status);
  }
  return result;
}

std::string MessageArgument(const std::vector<int>& request) {
  std::string message = "-S=";
  for (int element : request) message += static_cast<char>(element);
  return message;
}

namespace {

const char kRequestHeading[] =
    " iteration(s), Content in Shared memory (before data \nis written to LCD buffer): \n[";
const char kReplyHeading[] =
    " iteration(s), Content in Shared memory (after LCD buffer is written):\n[";
const char kNoticeText[] =
    "Data in Shared memory will not be written to the LCD buffer \nbecause the data package is "
    "not correct!!! \n\n";
const char kAfter[] = "After ";

std::vector<long> NumbersUntilBracket(const std::string& text, std::size_t from) {
  std::vector<long> numbers;
  const std::size_t end = text.find(']', from);
  std::istringstream list(text.substr(from, end == std::string::npos ? 0 : end - from));
  std::string item;
  while (std::getline(list, item, ',')) numbers.push_back(std::strtol(item.c_str(), nullptr, 10));
  return numbers;
}

}  // namespace

std::vector<Dump> ParseDumps(const std::string& out) {
  std::vector<Dump> dumps;
  std::size_t at = 0;
  // Searched again only once passed: the output of a long run is large.
  std::size_t notice = out.find(kNoticeText);
  for (;;) {
    if (notice != std::string::npos && notice < at) notice = out.find(kNoticeText, at);
    const std::size_t after = out.find(kAfter, at);
    if (notice != std::string::npos && (after == std::string::npos || notice < after)) {
      dumps.push_back({Dump::Notice, 0, {}});
      at = notice + sizeof(kNoticeText) - 1;
      continue;
    }
    if (after == std::string::npos) break;
    const std::size_t numberStart = after + sizeof(kAfter) - 1;
    char* numberEnd = nullptr;
    const long iteration = std::strtol(out.c_str() + numberStart, &numberEnd, 10);
    const std::size_t rest = static_cast<std::size_t>(numberEnd - out.c_str());
    Dump::Kind kind;
    std::size_t listStart;
    if (out.compare(rest, sizeof(kRequestHeading) - 1, kRequestHeading) == 0) {
      kind = Dump::Request;
      listStart = rest + sizeof(kRequestHeading) - 1;
    } else if (out.compare(rest, sizeof(kReplyHeading) - 1, kReplyHeading) == 0) {
      kind = Dump::Reply;
      listStart = rest + sizeof(kReplyHeading) - 1;
    } else {
      at = rest;
      continue;
    }
    // A dump still being written is left for the next read.
    const std::size_t listEnd = out.find("]\n\n", listStart);
    if (listEnd == std::string::npos) break;
    dumps.push_back({kind, static_cast<int>(iteration), NumbersUntilBracket(out, listStart)});
    at = listEnd;
  }
  return dumps;
}

std::size_t CountDumps(const std::vector<Dump>& dumps, Dump::Kind kind) {
  std::size_t count = 0;
  for (const Dump& dump : dumps) count += dump.kind == kind;
  return count;
}

bool StartChildRole(testsupport::Program& child, const std::vector<std::string>& roleArgs) {
  std::vector<std::string> argv = {testsupport::SelfPath(), "--child"};
  argv.insert(argv.end(), roleArgs.begin(), roleArgs.end());
  return child.Start(argv);
}

std::int64_t CpuTimeMs(pid_t pid) {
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

std::int64_t NowMs() { return testsupport::MonotonicMs(); }

void SleepMs(std::uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace robusttest
