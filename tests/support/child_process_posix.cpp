#include "child_process.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

extern char** environ;

namespace testsupport {

ChildHandle SpawnChild(const char* argv0, const char* const* args, int argCount) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(argv0));
  for (int i = 0; i < argCount; ++i) argv.push_back(const_cast<char*>(args[i]));
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, argv0, nullptr, nullptr, argv.data(), environ) != 0) return nullptr;
  return reinterpret_cast<ChildHandle>(static_cast<std::intptr_t>(pid));
}

static pid_t PidOf(ChildHandle child) {
  return static_cast<pid_t>(reinterpret_cast<std::intptr_t>(child));
}

int WaitChild(ChildHandle child, std::uint32_t timeoutMs) {
  if (!child) return -1;
  const std::int64_t deadline = MonotonicMs() + timeoutMs;
  for (;;) {
    int status = 0;
    pid_t done = waitpid(PidOf(child), &status, WNOHANG);
    if (done == PidOf(child)) {
      if (WIFEXITED(status)) return WEXITSTATUS(status);
      return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    }
    if (done < 0) return -1;
    if (MonotonicMs() > deadline) return -1;
    SleepMs(2);
  }
}

void KillChild(ChildHandle child) {
  if (!child) return;
  kill(PidOf(child), SIGKILL);
  int status = 0;
  waitpid(PidOf(child), &status, 0);
}

std::int64_t MonotonicMs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

void SleepMs(std::uint32_t ms) { usleep(ms * 1000u); }

}  // namespace testsupport

namespace testsupport {
const char* SelfPath() {
  static char path[4096];
  ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
  path[n > 0 ? n : 0] = '\0';
  return path;
}
}  // namespace testsupport
