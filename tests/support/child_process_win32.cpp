// This test program started again as a child, on Windows (see child_process.h).
#include "child_process.h"

#include <windows.h>

#include <cstdio>
#include <mutex>
#include <set>
#include <string>

#include "children_end_with_test.h"

namespace testsupport {
namespace {

// Handles of started children that are neither waited for to the end nor killed yet. An entry and
// its open handle go together: whoever takes a handle out of the set also closes it, once. The
// lock guards only the set and is not held during a wait on a process.
std::mutex trackedLock;
std::set<HANDLE>& Tracked() {
  static std::set<HANDLE> tracked;
  return tracked;
}

// A job that ends every child with this program, however it ends: the
// system closes the job's last handle with the process.
HANDLE EndingJob() {
  // Made once, at the first start. A failure is kept as nullptr too, and children are then tracked
  // without a job.
  static HANDLE job = [] {
    HANDLE made = CreateJobObjectA(nullptr, nullptr);
    if (!made) return made;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!SetInformationJobObject(made, JobObjectExtendedLimitInformation, &limits,
                                 sizeof(limits))) {
      CloseHandle(made);
      return static_cast<HANDLE>(nullptr);
    }
    return made;
  }();
  return job;
}

void Track(HANDLE process) {
  ChildrenEndWithTheTest();
  if (HANDLE job = EndingJob()) AssignProcessToJobObject(job, process);
  std::lock_guard<std::mutex> hold(trackedLock);
  Tracked().insert(process);
}

void Forget(HANDLE process) {
  std::lock_guard<std::mutex> hold(trackedLock);
  Tracked().erase(process);
}

}  // namespace

int EndChildrenLeftRunning() {
  std::set<HANDLE> left;
  {
    std::lock_guard<std::mutex> hold(trackedLock);
    // Emptying the set in one step leaves the waits below, up to 5 seconds for each child, outside
    // the lock. Handles a test still holds are closed here, so they must not be used afterwards.
    left.swap(Tracked());
  }
  int ended = 0;
  for (HANDLE process : left) {
    // A zero wait only asks whether the process still runs; one that has already ended is closed
    // but not counted.
    if (WaitForSingleObject(process, 0) == WAIT_TIMEOUT) {
      TerminateProcess(process, 99);
      WaitForSingleObject(process, 5000);
      ++ended;
    }
    CloseHandle(process);
  }
  return ended;
}

void SetChildEnvironment(const char* name, const char* value) {
  // A null value removes the variable.
  SetEnvironmentVariableA(name, value);
}

bool ProcessEnded(int pid) {
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  // An id that cannot be opened counts as ended.
  if (!process) return true;
  const bool ended = WaitForSingleObject(process, 2000) == WAIT_OBJECT_0;
  CloseHandle(process);
  return ended;
}

ChildHandle SpawnChild(const char* argv0, const char* const* args, int argCount) {
  std::string commandLine = std::string("\"") + argv0 + "\"";
  // Each argument gets its own quotes, so one with spaces stays whole: t.exe with a b and c gives
  // "t.exe" "a b" "c".
  for (int i = 0; i < argCount; ++i) commandLine += std::string(" \"") + args[i] + "\"";
  STARTUPINFOA startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION info = {};
  // Under Wine on a busy machine a start now and then fails at once; a
  // second try a moment later succeeds. Any failure is told, for the log.
  bool started = false;
  for (int attempt = 0; attempt < 5 && !started; ++attempt) {
    // The null environment hands the child this program's own, with what SetChildEnvironment put
    // there. Five failures, each followed by 100 ms of sleep, give nullptr after about half a
    // second.
    started = CreateProcessA(nullptr, &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr,
                             nullptr, &startup, &info) != 0;
    if (!started) {
      std::fprintf(stderr, "CreateProcess of %s failed with error %lu\n", argv0,
                   static_cast<unsigned long>(GetLastError()));
      Sleep(100);
    }
  }
  if (!started) return nullptr;
  CloseHandle(info.hThread);
  Track(info.hProcess);
  return info.hProcess;
}

int WaitChild(ChildHandle child, std::uint32_t timeoutMs) {
  if (!child) return -1;
  // After a time-out the handle stays open and tracked, so the caller can wait again or call
  // KillChild.
  if (WaitForSingleObject(static_cast<HANDLE>(child), timeoutMs) != WAIT_OBJECT_0) return -1;
  DWORD code = 0;
  GetExitCodeProcess(static_cast<HANDLE>(child), &code);
  Forget(static_cast<HANDLE>(child));
  CloseHandle(static_cast<HANDLE>(child));
  return static_cast<int>(code);
}

void KillChild(ChildHandle child) {
  if (!child) return;
  TerminateProcess(static_cast<HANDLE>(child), 99);
  // Termination is asynchronous, so the end is awaited, for at most 5 seconds, before the handle
  // goes.
  WaitForSingleObject(static_cast<HANDLE>(child), 5000);
  Forget(static_cast<HANDLE>(child));
  CloseHandle(static_cast<HANDLE>(child));
}

int ProcessIdOf(ChildHandle child) {
  return static_cast<int>(GetProcessId(static_cast<HANDLE>(child)));
}

std::int64_t MonotonicMs() { return static_cast<std::int64_t>(GetTickCount64()); }

void SleepMs(std::uint32_t ms) { Sleep(ms); }

}  // namespace testsupport

namespace testsupport {
const char* SelfPath() {
  static char path[MAX_PATH];
  GetModuleFileNameA(nullptr, path, MAX_PATH);
  return path;
}
void* OpenNamedMutex(const char* name) { return OpenMutexA(SYNCHRONIZE, FALSE, name); }

void CloseNamedMutex(void* mutex) {
  if (mutex) CloseHandle(static_cast<HANDLE>(mutex));
}

}  // namespace testsupport
