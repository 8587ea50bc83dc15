// Starting this test program again as a child process, for tests that need
// two ends of the channel in separate processes. One implementation per
// platform (child_process_posix.cpp, child_process_win32.cpp).
#pragma once

#include <cstdint>

namespace testsupport {

using ChildHandle = void*;

// Starts argv0 (normally this program) with the given extra arguments.
ChildHandle SpawnChild(const char* argv0, const char* const* args, int argCount);
// Waits at most timeoutMs for the child to end; -1 on time-out or failure,
// otherwise its exit code. The handle is released when the child has ended.
int WaitChild(ChildHandle child, std::uint32_t timeoutMs);
// Ends the child at once and releases the handle.
void KillChild(ChildHandle child);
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
