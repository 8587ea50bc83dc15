// Every process a test starts (SpawnChild, Program) ends with the test,
// whatever its outcome: a case that fails or returns early leaves nothing
// running, so that no suite sits until its time-out behind a child that
// keeps its output pipe open, and no session outlives its suite.
//
// The first start installs a GoogleTest listener that, when a test ends,
// ends every child still running with all of its descendants. Where the
// platform offers it, children also die with the test program itself (a
// job object on Windows, the parent-death signal on Linux), for the case
// of a program killed by ctest's time-out.
#pragma once

#include <string>
#include <vector>

namespace testsupport {

// Called by every start of a child: installs the listener once.
void ChildrenEndWithTheTest();

// For the check that this holds: a case that fails on purpose records the
// process ids of what it started (RecordLeftRunning appends to the file
// named by VANTRIX_LEFT_RUNNING_RECORD; nothing when it is not set), and
// RunFailingCase runs this test program again with `filter` (a disabled case
// is run too) and that variable set, and gives the exit code and the ids.
void RecordLeftRunning(int pid);
bool RecordingLeftRunning();
struct FailingCaseRun {
  int exitCode = -1;  // -1 when it did not end within its bound
  std::vector<int> recorded;
  // Those still running when the case had ended, seen by the test program
  // itself before it went on (so that nothing ended them with the program).
  std::vector<int> stillRunning;
};
FailingCaseRun RunFailingCase(const std::string& filter, unsigned timeoutMs);

// Whether the process has ended (gone, or only a zombie), given its parent
// a moment to reap it.
bool ProcessEnded(int pid);

}  // namespace testsupport
