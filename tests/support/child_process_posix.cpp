// This test program started again as a child, on POSIX (see child_process.h).
#include "child_process.h"

#include <dirent.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "children_end_with_test.h"

extern char** environ;

namespace testsupport {
namespace {

std::mutex trackedLock;
std::set<int>& Tracked() {
  static std::set<int> tracked;
  return tracked;
}

// A process's state letter and parent, from /proc; false when it is gone.
// A line that cannot be read leaves the state 0.
bool ReadProcessStat(int pid, char* state, int* parent) {
  char path[64];
  std::snprintf(path, sizeof(path), "/proc/%d/stat", pid);
  FILE* stat = std::fopen(path, "r");
  if (!stat) return false;
  // pid (comm) state ppid: comm may hold spaces and parentheses, so the
  // fields are read after its last ')'.
  char line[1024];
  const size_t got = std::fread(line, 1, sizeof(line) - 1, stat);
  std::fclose(stat);
  line[got] = '\0';
  const char* close = nullptr;
  for (const char* c = line; *c; ++c) {
    if (*c == ')') close = c;
  }
  if (!close || std::sscanf(close + 1, " %c %d", state, parent) != 2) *state = 0;
  return true;
}

// Every process's parent, from /proc.
std::multimap<int, int> ChildrenByParent() {
  std::multimap<int, int> children;
  DIR* proc = opendir("/proc");
  if (!proc) return children;
  while (const dirent* entry = readdir(proc)) {
    const int pid = std::atoi(entry->d_name);
    if (pid <= 0) continue;
    int parent = 0;
    char state = 0;
    if (ReadProcessStat(pid, &state, &parent) && state != 0) {
      children.emplace(parent, pid);
    }
  }
  closedir(proc);
  return children;
}

}  // namespace

void TrackChild(int pid) {
  ChildrenEndWithTheTest();
  std::lock_guard<std::mutex> hold(trackedLock);
  Tracked().insert(pid);
}

void ForgetChild(int pid) {
  std::lock_guard<std::mutex> hold(trackedLock);
  Tracked().erase(pid);
}

// Stopped before it is looked at, and each descendant as it is found, so
// that none starts another while the tree is gathered; then all are killed.
void EndProcessTree(int pid, int* status) {
  kill(pid, SIGSTOP);
  std::vector<int> tree = {pid};
  for (int pass = 0; pass < 2; ++pass) {
    const std::multimap<int, int> children = ChildrenByParent();
    for (std::size_t i = 0; i < tree.size(); ++i) {
      const auto range = children.equal_range(tree[i]);
      for (auto child = range.first; child != range.second; ++child) {
        bool known = false;
        for (int seen : tree) known = known || seen == child->second;
        if (known) continue;
        kill(child->second, SIGSTOP);
        tree.push_back(child->second);
      }
    }
  }
  for (int member : tree) kill(member, SIGKILL);
  int ignored = 0;
  waitpid(pid, status ? status : &ignored, 0);
  ForgetChild(pid);
}

int EndChildrenLeftRunning() {
  std::set<int> left;
  {
    std::lock_guard<std::mutex> hold(trackedLock);
    left.swap(Tracked());
  }
  int ended = 0;
  for (int pid : left) {
    int status = 0;
    // Only a child of ours that has not been reaped: a reaped one's id may
    // name another process by now.
    if (waitpid(pid, &status, WNOHANG) != 0) continue;
    EndProcessTree(pid);
    ++ended;
  }
  return ended;
}

void SetChildEnvironment(const char* name, const char* value) {
  if (value) {
    setenv(name, value, 1);
  } else {
    unsetenv(name);
  }
}

bool ProcessEnded(int pid) {
  const std::int64_t deadline = MonotonicMs() + 2000;
  for (;;) {
    char state = 0;
    int parent = 0;
    if (!ReadProcessStat(pid, &state, &parent) || state == 'Z' || state == 'X') return true;
    if (MonotonicMs() > deadline) return false;
    SleepMs(10);
  }
}

int SpawnEndingWithUs(pid_t* pid, const std::vector<std::string>& argv,
                      const posix_spawn_file_actions_t* actions,
                      const posix_spawnattr_t* attributes, char* const* envp) {
  static const char kSetpriv[] = "/usr/bin/setpriv";
  static const bool withSetpriv = access(kSetpriv, X_OK) == 0;
  std::vector<char*> args;
  if (withSetpriv) {
    for (const char* a : {kSetpriv, "--pdeathsig", "KILL", "--"}) args.push_back(const_cast<char*>(a));
  }
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const int spawned = posix_spawn(pid, args[0], actions, attributes, args.data(), envp);
  if (spawned == 0) TrackChild(*pid);
  return spawned;
}

ChildHandle SpawnChild(const char* argv0, const char* const* args, int argCount) {
  std::vector<std::string> argv = {argv0};
  for (int i = 0; i < argCount; ++i) argv.push_back(args[i]);
  pid_t pid = 0;
  if (SpawnEndingWithUs(&pid, argv, nullptr, nullptr, environ) != 0) return nullptr;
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
      ForgetChild(PidOf(child));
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
  EndProcessTree(PidOf(child));
}

int ProcessIdOf(ChildHandle child) { return PidOf(child); }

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
