// Starting a real program as a process with its two output streams read
// apart, waiting for its lines and its end (see program.h).
#include "program.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "child_process.h"

extern char** environ;

namespace testsupport {
namespace {

std::int64_t NowMs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Leaves the descriptor at -1, so closing twice is harmless; Collect(), WaitForOutput() and Wait()
// take -1 to mean that the stream is at its end.
void CloseFd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

// Round-robin, low in the real-time range: above every ordinary process,
// below the kernel's own real-time threads.
constexpr int kTimedPriority = 10;

int Spawn(pid_t* pid, const std::vector<std::string>& argv,
          const posix_spawn_file_actions_t* actions, char* const* envp, Scheduling scheduling) {
  if (scheduling == Scheduling::Timed) {
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sched_param param{};
    param.sched_priority = kTimedPriority;
    posix_spawnattr_setschedpolicy(&attributes, SCHED_RR);
    posix_spawnattr_setschedparam(&attributes, &param);
    // Without this flag the spawn would ignore the policy and priority set above.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSCHEDULER);
    const int spawned = SpawnEndingWithUs(pid, argv, actions, &attributes, envp);
    posix_spawnattr_destroy(&attributes);
    // Only EPERM, the policy refused, leads on to the plain start below; success or another error
    // goes straight back to the caller.
    if (spawned != EPERM) return spawned;
  }
  return SpawnEndingWithUs(pid, argv, actions, nullptr, envp);
}

}  // namespace

// Whatever the program started goes with it.
Program::~Program() {
  // Once exited_ is set the child has been reaped and its pid may belong to another process, so
  // nothing is signalled then.
  if (pid_ > 0 && !exited_) EndProcessTree(pid_, &status_);
  CloseFd(inFd_);
  CloseFd(outFd_);
  CloseFd(errFd_);
}

bool Program::Start(const std::vector<std::string>& argv,
                    const std::vector<std::string>& environment, Scheduling scheduling) {
  int in[2], out[2], err[2];
  // Close-on-exec keeps these ends out of other children: a write end copied into one of them
  // would hold back the end of the stream. The dup2 copies at 0, 1 and 2 do not carry the flag, so
  // the program keeps those.
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
    return false;
  }
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.push_back(*e);
  for (const std::string& e : environment) env.push_back(e);
  std::vector<char*> envp;
  // These pointers lead into the strings of env, which must not grow or change until the spawn has
  // returned.
  for (std::string& e : env) envp.push_back(&e[0]);
  envp.push_back(nullptr);

  // posix_spawn, not fork: cheap from a large (sanitized) process, and safe
  // from several threads at once.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  pid_t pid = -1;
  const int spawned = Spawn(&pid, argv, &actions, envp.data(), scheduling);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
    return false;
  }
  pid_ = pid;
  // The child's ends must be closed here: while this process held a write end, its own reads would
  // never meet the end of the stream.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  inFd_ = in[1];
  outFd_ = out[0];
  errFd_ = err[0];
  return true;
}

// One round: waits up to timeoutMs for either stream, then takes at most 4096 bytes from each that
// is ready. Callers loop.
void Program::Collect(int timeoutMs) {
  pollfd fds[2];
  int n = 0;
  if (outFd_ >= 0) fds[n++] = {outFd_, POLLIN, 0};
  if (errFd_ >= 0) fds[n++] = {errFd_, POLLIN, 0};
  if (n == 0) {
    // Both pipes are at their end: the program is ending, look again soon.
    if (timeoutMs > 0) usleep(1000);
    return;
  }
  if (poll(fds, n, timeoutMs) <= 0) return;
  for (int i = 0; i < n; ++i) {
    // A hang-up without data still needs the read: its 0 closes our end, and without that poll()
    // would return at once in every later round.
    if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    char buffer[4096];
    ssize_t got = read(fds[i].fd, buffer, sizeof(buffer));
    const bool isOut = fds[i].fd == outFd_;
    if (got > 0) {
      (isOut ? out_ : err_).append(buffer, static_cast<size_t>(got));
    } else {
      CloseFd(isOut ? outFd_ : errFd_);
    }
  }
}

bool Program::Running() {
  if (pid_ <= 0 || exited_) return false;
  if (waitpid(pid_, &status_, WNOHANG) == pid_) {
    exited_ = true;
    ForgetChild(pid_);
  }
  return !exited_;
}

bool Program::WaitForOutput(const std::string& text, std::uint32_t timeoutMs, bool fromErr) {
  const std::int64_t deadline = NowMs() + timeoutMs;
  for (;;) {
    const std::string& stream = fromErr ? err_ : out_;
    if (stream.find(text) != std::string::npos) return true;
    // An ended program may have left output in the pipes, so giving up early takes both streams at
    // their end as well.
    if (!Running() && outFd_ < 0 && errFd_ < 0) return false;
    const std::int64_t left = deadline - NowMs();
    if (left <= 0) return false;
    Collect(static_cast<int>(left < 20 ? left : 20));
  }
}

ProgramResult Program::Wait(std::uint32_t timeoutMs) {
  ProgramResult result;
  const std::int64_t deadline = NowMs() + timeoutMs;
  // A descendant that inherited a stream can keep this loop going after the program itself has
  // ended; that too runs into the time limit and reports -1.
  while (Running() || outFd_ >= 0 || errFd_ >= 0) {
    if (NowMs() > deadline) {
      result.timedOut = true;
      if (Running()) {
        EndProcessTree(pid_, &status_);
        exited_ = true;
      }
      // Whatever is still buffered in the pipes.
      for (int i = 0; i < 10 && (outFd_ >= 0 || errFd_ >= 0); ++i) Collect(10);
      CloseFd(outFd_);
      CloseFd(errFd_);
      break;
    }
    Collect(20);
  }
  if (result.timedOut) {
    result.exitCode = -1;
  } else if (WIFEXITED(status_)) {
    result.exitCode = WEXITSTATUS(status_);
  } else if (WIFSIGNALED(status_)) {
    // SIGKILL, signal 9, gives 137.
    result.exitCode = 128 + WTERMSIG(status_);
  }
  result.out = out_;
  result.err = err_;
  return result;
}

void Program::Signal(int signalNumber) {
  if (pid_ > 0 && !exited_) kill(pid_, signalNumber);
}

void Program::CloseInput() { CloseFd(inFd_); }

ProgramResult RunProgram(const std::vector<std::string>& argv, std::uint32_t timeoutMs,
                         const std::vector<std::string>& environment) {
  Program program;
  // A failed start gives exitCode -1 with timedOut false and no output.
  if (!program.Start(argv, environment)) return ProgramResult{};
  program.CloseInput();
  return program.Wait(timeoutMs);
}

}  // namespace testsupport
