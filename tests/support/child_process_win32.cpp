#include "child_process.h"

#include <windows.h>

#include <cstdio>
#include <string>

namespace testsupport {

ChildHandle SpawnChild(const char* argv0, const char* const* args, int argCount) {
  std::string commandLine = std::string("\"") + argv0 + "\"";
  for (int i = 0; i < argCount; ++i) commandLine += std::string(" \"") + args[i] + "\"";
  STARTUPINFOA startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION info = {};
  // Under Wine on a busy machine a start now and then fails at once; a
  // second try a moment later succeeds. Any failure is told, for the log.
  bool started = false;
  for (int attempt = 0; attempt < 5 && !started; ++attempt) {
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
  return info.hProcess;
}

int WaitChild(ChildHandle child, std::uint32_t timeoutMs) {
  if (!child) return -1;
  if (WaitForSingleObject(static_cast<HANDLE>(child), timeoutMs) != WAIT_OBJECT_0) return -1;
  DWORD code = 0;
  GetExitCodeProcess(static_cast<HANDLE>(child), &code);
  CloseHandle(static_cast<HANDLE>(child));
  return static_cast<int>(code);
}

void KillChild(ChildHandle child) {
  if (!child) return;
  TerminateProcess(static_cast<HANDLE>(child), 99);
  WaitForSingleObject(static_cast<HANDLE>(child), 5000);
  CloseHandle(static_cast<HANDLE>(child));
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
