// Starting this test program again as a child process, for tests that need
// two ends of the channel in separate processes. One implementation per
// platform (child_process_posix.cpp, child_process_win32.cpp).
#pragma once

#include <cstdint>

#ifndef _WIN32
#include <spawn.h>
#include <sys/types.h>

#include <string>
#include <vector>
#endif

namespace testsupport {

using ChildHandle = void*;

// Starts argv0 (normally this program) with the given extra arguments.
ChildHandle SpawnChild(const char* argv0, const char* const* args, int argCount);
// Waits at most timeoutMs for the child to end; -1 on time-out or failure,
// otherwise its exit code. The handle is released when the child has ended.
int WaitChild(ChildHandle child, std::uint32_t timeoutMs);
// Ends the child at once and releases the handle.
void KillChild(ChildHandle child);
// The process id of a child started with SpawnChild.
int ProcessIdOf(ChildHandle child);
// Ends every child started through SpawnChild or Program that still runs,
// with its descendants; the number ended. Run when each test ends
// (children_end_with_test.h).
int EndChildrenLeftRunning();
// Sets (or, with nullptr, removes) a variable of this program's
// environment, which children started after it inherit.
void SetChildEnvironment(const char* name, const char* value);
#ifndef _WIN32
// posix_spawn of argv (argv[0] the program's path), the child tracked and,
// where util-linux's setpriv is there, given the parent-death signal
// SIGKILL, so that it also ends when this program is killed. posix_spawn's
// result.
int SpawnEndingWithUs(pid_t* pid, const std::vector<std::string>& argv,
                      const posix_spawn_file_actions_t* actions,
                      const posix_spawnattr_t* attributes, char* const* envp);
// The children a test started, kept so that they end with it: a child is
// tracked from its start until it is reaped.
void TrackChild(int pid);
void ForgetChild(int pid);
// Ends a child of this program and every process descended from it, and
// reaps the child (its exit status in *status when given).
void EndProcessTree(int pid, int* status = nullptr);
#endif
// Milliseconds since an arbitrary start, for polling loops.
std::int64_t MonotonicMs();
void SleepMs(std::uint32_t ms);

#ifdef _WIN32
// A handle of another process's named mutex, opened and not taken, which
// keeps the mutex in being after its holder dies (abandoned); nullptr when
// no mutex has the name.
void* OpenNamedMutex(const char* name);
void CloseNamedMutex(void* mutex);
#endif

}  // namespace testsupport

namespace testsupport {
// Full path of the running program, to start it again as a child.
const char* SelfPath();
}  // namespace testsupport
