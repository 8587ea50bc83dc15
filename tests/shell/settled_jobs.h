// Whether a background job a README line started has settled: every
// thread of its processes asleep, and none of them woken, for a whole
// window. A user reads a job's lines before typing on; a line typed within
// a moment of them (as a test can, as no user does) can meet the job still
// at work on what comes right after its last line: a server prints
// "Startup done." and gives its ready signal just after, so a client
// typed at once may find none yet. POSIX only (reads /proc).
#pragma once

#include <cstdint>
#include <set>

namespace readme {

// The processes whose parent is `pid` now.
std::set<int> ChildrenOf(int pid);

// Waits until the processes in `job` have slept through `quietMs` at a
// stretch (no thread running, no thread switched in or out), at most
// timeoutMs. True once they did (or all have ended).
bool AwaitSettled(const std::set<int>& job, std::uint32_t quietMs, std::uint32_t timeoutMs);

}  // namespace readme
