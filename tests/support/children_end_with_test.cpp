// Ending every child a test started when the test ends, and the record of
// what a failing case left running (see children_end_with_test.h).
#include "children_end_with_test.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <vector>

#include "child_process.h"

namespace testsupport {
namespace {

constexpr const char* kRecordVariable = "VANTRIX_LEFT_RUNNING_RECORD";

std::vector<int> Recorded(const char* path) {
  std::vector<int> pids;
  std::ifstream in(path);
  for (int pid = 0; in >> pid;) pids.push_back(pid);
  return pids;
}

// Under the check, what the case recorded is looked at here, while this
// program still runs: a process still there is recorded again, negated.
void RecordWhatStillRuns() {
  const char* path = std::getenv(kRecordVariable);
  if (!path) return;
  for (int pid : Recorded(path)) {
    if (pid > 0 && !ProcessEnded(pid)) RecordLeftRunning(-pid);
  }
}

class EndChildrenListener : public ::testing::EmptyTestEventListener {
  void OnTestEnd(const ::testing::TestInfo& test) override {
    const int ended = EndChildrenLeftRunning();
    if (ended > 0) {
      std::fprintf(stderr, "[ children ] %s.%s left %d process(es) running: ended\n",
                   test.test_suite_name(), test.name(), ended);
    }
    RecordWhatStillRuns();
  }
};

}  // namespace

void ChildrenEndWithTheTest() {
  static std::once_flag installed;
  std::call_once(installed, [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new EndChildrenListener);
  });
}

bool RecordingLeftRunning() { return std::getenv(kRecordVariable) != nullptr; }

void RecordLeftRunning(int pid) {
  const char* path = std::getenv(kRecordVariable);
  if (!path) return;
  std::ofstream(path, std::ios::app) << pid << "\n";
}

FailingCaseRun RunFailingCase(const std::string& filter, unsigned timeoutMs) {
  const std::string record = ::testing::TempDir() + "left-running-" +
                             std::to_string(static_cast<long long>(MonotonicMs()));
  std::remove(record.c_str());
  SetChildEnvironment(kRecordVariable, record.c_str());
  const std::string filterFlag = "--gtest_filter=" + filter;
  const char* args[] = {"--gtest_also_run_disabled_tests", filterFlag.c_str()};
  ChildHandle child = SpawnChild(SelfPath(), args, 2);
  SetChildEnvironment(kRecordVariable, nullptr);
  FailingCaseRun run;
  if (!child) return run;
  run.exitCode = WaitChild(child, timeoutMs);
  if (run.exitCode == -1) KillChild(child);
  for (int pid : Recorded(record.c_str())) (pid > 0 ? run.recorded : run.stillRunning).push_back(std::abs(pid));
  std::remove(record.c_str());
  return run;
}

}  // namespace testsupport
