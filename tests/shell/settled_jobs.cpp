/*
 * Lists a process's direct children and waits for a set of processes to go quiet, both read from
 * Linux's /proc. The wait compares two looks at the threads of the given pids, taken quietMs
 * apart, and ends once they are equal and all asleep. The set is fixed by the caller, so children
 * started during the wait are not watched.
 */
#include "settled_jobs.h"

#include <dirent.h>

#include <chrono>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>

namespace readme {
namespace {

// One thread as /proc/<pid>/task/<tid>/status shows it.
struct ThreadLook {
  // Stays '?' when the status file cannot be read, as when the thread has just ended; AllAsleep
  // then says no.
  char state = '?';
  long long switches = 0;  // voluntary and involuntary context switches
  bool operator==(const ThreadLook& other) const {
    return state == other.state && switches == other.switches;
  }
};
using JobLook = std::map<std::string, ThreadLook>;  // by "pid/tid"

std::set<std::string> Entries(const std::string& directory) {
  std::set<std::string> names;
  if (DIR* dir = opendir(directory.c_str())) {
    while (const dirent* entry = readdir(dir)) {
      if (entry->d_name[0] != '.') names.insert(entry->d_name);
    }
    closedir(dir);
  }
  return names;
}

ThreadLook LookAtThread(const std::string& statusPath) {
  ThreadLook look;
  std::ifstream status(statusPath);
  std::string line;
  while (std::getline(status, line)) {
    std::istringstream fields(line);
    std::string name;
    fields >> name;
    if (name == "State:") {
      fields >> look.state;
    } else if (name == "voluntary_ctxt_switches:" || name == "nonvoluntary_ctxt_switches:") {
      long long count = 0;
      fields >> count;
      look.switches += count;
    }
  }
  return look;
}

JobLook LookAtJob(const std::set<int>& job) {
  JobLook look;
  // A process that is gone adds no entries, and an empty look passes AllAsleep, so a job that has
  // vanished from /proc counts as settled.
  for (int pid : job) {
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    for (const std::string& tid : Entries(tasks)) {
      look[std::to_string(pid) + "/" + tid] = LookAtThread(tasks + "/" + tid + "/status");
    }
  }
  return look;
}

bool AllAsleep(const JobLook& look) {
  for (const auto& thread : look) {
    if (thread.second.state != 'S') return false;
  }
  return true;
}

}  // namespace

std::set<int> ChildrenOf(int pid) {
  std::set<int> children;
  for (const std::string& name : Entries("/proc")) {
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat("/proc/" + name + "/stat");
    std::string text;
    std::getline(stat, text);
    // The parent follows the state, after the command name's closing ')'.
    const std::size_t close = text.rfind(')');
    // The name itself may hold blanks and ')', hence the search from the end: "12 (a) b) S 7"
    // leaves "S 7". An unreadable stat, say of a process that just ended, has no ')' and is
    // skipped.
    if (close == std::string::npos) continue;
    std::istringstream fields(text.substr(close + 1));
    char state = 0;
    int parent = 0;
    if (fields >> state >> parent && parent == pid) children.insert(std::stoi(name));
  }
  return children;
}

bool AwaitSettled(const std::set<int>& job, std::uint32_t quietMs, std::uint32_t timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  JobLook before = LookAtJob(job);
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(quietMs));
    const JobLook after = LookAtJob(job);
    // Switch counts of 40 and then 42, with state S both times, mean the thread woke in between,
    // so the wait goes on from the newer look.
    if (after == before && AllAsleep(after)) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    before = after;
  }
}

}  // namespace readme
