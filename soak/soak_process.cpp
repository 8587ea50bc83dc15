// Starting, reading, stopping and measuring the soak's processes (see
// soak_process.h). Never judges what a process printed.
#include "soak_process.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>

// Runs child programs over pipes without blocking on their output, and reads /proc and the shared
// memory folders. Start gives a Process its pid and two non-blocking descriptors; Drain and
// Running are then meant to be called again and again, one collecting output, the other noticing
// the exit. Kill only sends a signal: the pid stays until Running, directly or through Reap, has
// collected the exit status. windowsPid is left for the caller to fill, for instance from
// FindWindowsProcess.
extern char** environ;

namespace soak {

std::int64_t NowMs() {
  timespec now;
  // The monotonic clock doesn't jump when the system time is set, so deadlines built on it hold.
  // Its values mean something only as differences.
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

void SleepMs(int ms) {
  // tv_nsec must stay below one billion, hence the split: 1500 ms becomes 1 s and 500000000 ns.
  timespec pause{ms / 1000, (ms % 1000) * 1000000L};
  nanosleep(&pause, nullptr);
}

bool Process::Start(const std::vector<std::string>& argv) {
  int out[2], err[2], in[2];
  // Close-on-exec keeps these ends out of other children. One that inherited a write end would
  // hold the pipe open, and Drain would not see its end when this program exits.
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0 || pipe2(in, O_CLOEXEC) != 0) {
    return false;
  }
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // dup2 clears close-on-exec on the copies, so descriptors 0, 1 and 2 survive into the new
  // program while the originals close.
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  // args[0] is used as a path as it stands, with no search through PATH, and argv must not be
  // empty.
  const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent has to drop its own write ends, or read would never report the end of the output.
  close(out[1]);
  close(err[1]);
  close(in[0]);
  close(in[1]);  // standard input at its end: nothing is ever typed
  if (spawned != 0) {
    close(out[0]);
    close(err[0]);
    pid = -1;
    return false;
  }
  outFd = out[0];
  errFd = err[0];
  // A line the last program in this slot broke off is not this one's.
  outPending.clear();
  errPending.clear();
  fcntl(outFd, F_SETFL, O_NONBLOCK);
  fcntl(errFd, F_SETFL, O_NONBLOCK);
  return true;
}

void Process::Drain(std::vector<std::string>* lines) {
  char buffer[65536];
  for (int* fd : {&outFd, &errFd}) {
    while (*fd >= 0) {
      const ssize_t got = read(*fd, buffer, sizeof(buffer));
      // Nothing to read for now: the descriptor stays open and the next call carries on.
      if (got < 0 && (errno == EAGAIN || errno == EINTR)) break;
      if (got <= 0) {
        close(*fd);
        *fd = -1;
        break;
      }
      std::string& pending = (fd == &outFd) ? outPending : errPending;
      pending.append(buffer, static_cast<std::size_t>(got));
      std::size_t start = 0, end;
      // With "ab\ncd" pending, "ab" goes out as a line, start becomes 3 and "cd" waits for the
      // next read.
      while ((end = pending.find('\n', start)) != std::string::npos) {
        std::string line = pending.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();  // a Windows program's
        if (fd == &errFd) {
          errLines.push_back(line);
        } else if (lines) {
          lines->push_back(line);
        }
        start = end + 1;
      }
      if (fd == &outFd) {
        // Whole lines only, newlines included, even when `lines` is null. Cutting to 8192 bytes
        // can leave the first line without its beginning.
        outTail.append(pending, 0, start);
        if (outTail.size() > 8192) outTail.erase(0, outTail.size() - 8192);
      }
      pending.erase(0, start);
    }
  }
}

bool Process::Running() {
  if (pid <= 0) return false;
  int status = 0;
  if (waitpid(pid, &status, WNOHANG) == pid) {
    // The shell's convention for a death by signal: SIGKILL (9) gives 137, SIGTERM (15) gives 143.
    exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    // Once collected, the number may be given to another process, so it is forgotten before Kill
    // could signal it.
    pid = -1;
    return false;
  }
  return true;
}

void Process::Kill(int signalNumber) {
  // Signalled even if the starting program has already ended, but only once: a second Kill reaches
  // `pid` alone.
  if (windowsPid > 0) kill(windowsPid, signalNumber);
  windowsPid = -1;
  if (pid <= 0) return;
  kill(pid, signalNumber);
}

int Process::Reap(int timeoutMs) {
  const std::int64_t deadline = NowMs() + timeoutMs;
  while (Running()) {
    // A child blocked on a full pipe could not exit, so its output is taken while waiting;
    // standard output still reaches outTail.
    Drain(nullptr);
    if (NowMs() > deadline) Kill(SIGKILL);
    SleepMs(5);
  }
  // Picks up what was written between the last Drain and the exit.
  Drain(nullptr);
  // A descendant that inherited the output can keep a pipe open past the child's end, so Drain may
  // not have closed these.
  for (int* fd : {&outFd, &errFd}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
  return exitStatus;
}


pid_t FindWindowsProcess(const std::string& unixPath, const std::string& argument) {
  // Wine's Z: drive is the Unix root: /opt/server.exe is looked for as Z:\opt\server.exe.
  std::string windowsPath = "Z:" + unixPath;
  std::replace(windowsPath.begin(), windowsPath.end(), '/', '\\');
  DIR* dir = opendir("/proc");
  if (!dir) return -1;
  pid_t found = -1;
  while (dirent* entry = readdir(dir)) {
    const pid_t pid = static_cast<pid_t>(std::strtol(entry->d_name, nullptr, 10));
    // Entries that aren't processes, such as "meminfo", convert to 0.
    if (pid <= 0) continue;
    std::ifstream file("/proc/" + std::string(entry->d_name) + "/cmdline");
    std::string cmdline((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::vector<std::string> args;
    std::size_t start = 0, end;
    while ((end = cmdline.find('\0', start)) != std::string::npos) {
      args.push_back(cmdline.substr(start, end - start));
      start = end + 1;
    }
    // Kernel threads have an empty command line, as does a process that ended meanwhile.
    if (args.empty() || args[0] != windowsPath) continue;
    if (!argument.empty() && std::find(args.begin(), args.end(), argument) == args.end()) continue;
    std::ifstream stat("/proc/" + std::string(entry->d_name) + "/stat");
    std::string statText;
    std::getline(stat, statText);
    // The program name stands in parentheses and may itself contain some, so the state letter is
    // found two characters after the last one.
    const std::size_t paren = statText.rfind(')');
    if (paren != std::string::npos && paren + 2 < statText.size() && statText[paren + 2] == 'Z') {
      continue;  // a zombie
    }
    // The search goes on, so of several matches the last one listed is returned.
    found = pid;
  }
  closedir(dir);
  return found;
}

Usage Measure(pid_t pid) {
  Usage usage;
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) usage.rssKb = std::strtol(line.c_str() + 6, nullptr, 10);
  }
  const std::string fdDir = "/proc/" + std::to_string(pid) + "/fd";
  DIR* dir = opendir(fdDir.c_str());
  if (dir) {
    // Counting starts from 0 only once the folder is open; -1 thus keeps meaning that it could not
    // be read.
    usage.fds = usage.terminals = 0;
    while (dirent* entry = readdir(dir)) {
      if (entry->d_name[0] == '.') continue;
      char target[256];
      const ssize_t size =
          readlink((fdDir + "/" + entry->d_name).c_str(), target, sizeof(target) - 1);
      // readlink adds no terminator, so the length comes from its result. A link that can't be
      // read gives an empty name and counts under fds.
      const std::string to(target, size > 0 ? static_cast<std::size_t>(size) : 0);
      const bool terminal = to.rfind("/dev/pts/", 0) == 0 || to.rfind("/dev/tty", 0) == 0;
      ++(terminal ? usage.terminals : usage.fds);
    }
    closedir(dir);
  }
  return usage;
}

// What /dev/shm holds, and the user's runtime folder, where the channel
// lives when that folder qualifies (its entries named with their folder).
std::vector<std::string> ShmEntries() {
  std::vector<std::string> names;
  const std::string runtime = "/run/user/" + std::to_string(geteuid());
  for (const std::string& folder : {std::string("/dev/shm"), runtime}) {
    DIR* dir = opendir(folder.c_str());
    // A folder that is missing or can't be opened adds no names.
    if (!dir) continue;
    const std::string prefix = folder == runtime ? folder + "/" : std::string();
    while (dirent* entry = readdir(dir)) {
      if (entry->d_name[0] != '.') names.push_back(prefix + entry->d_name);
    }
    closedir(dir);
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace soak
