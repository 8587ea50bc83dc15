// mexFunction behind a lock that its holder never gave back. The robustness
// suite leaves the channel so (the lock taken by a process that died or
// stopped, one ready signal pending; under Wine for the Windows builds,
// natively for vantrix.mexa64) and names the module to load in
// VANTRIX_LOCKED_MODULE; elsewhere this test skips. Each mode fails as it
// fails when the lock cannot be taken, after waiting for it the client
// bound.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "channel/conduit.h"
#include "child_process.h"
#include "gateway_cases.h"
#include "gateway_loader.h"

using namespace gatewaytest;

namespace {

// Rounding of the clocks aside.
constexpr std::int64_t kWaitedForTheLockMs = kClientLockWaitMs - 100;

struct LockedCall {
  const char* name;
  std::vector<Argument> arguments;
  int nlhs;
  std::string printed;
  double result;
};

TEST(DeadLock, EveryModeFailsAfterWaitingTheBound) {
  const char* module = std::getenv("VANTRIX_LOCKED_MODULE");
  if (!module) GTEST_SKIP() << "no lock left taken for this run";
  std::string error;
  const MexFunction gateway = LoadGateway(module, error);
  ASSERT_NE(gateway, nullptr) << error;

  const std::vector<LockedCall> calls = {
      {"send", {Scalar(1), Row({17, 1, 65, 83})}, 1,
       "Server is not ready. Start the server application.\n", 2},
      {"receive", {Scalar(2)}, 2, "GetData() failed.\n", 1},
      {"shutdown", {Scalar(3)}, 1, "Shutdown requested!!.\n\nCauseShutdown() failed.\n", 1},
  };
  for (const LockedCall& call : calls) {
    SCOPED_TRACE(call.name);
    const std::int64_t start = testsupport::MonotonicMs();
    const Outcome outcome = Call(gateway, call.arguments, call.nlhs);
    EXPECT_GE(testsupport::MonotonicMs() - start, kWaitedForTheLockMs);
    EXPECT_EQ(Escaped(outcome.printed), Escaped(call.printed));
    EXPECT_EQ(outcome.first, std::vector<double>{call.result});
    if (call.nlhs == 2) {
      ASSERT_TRUE(outcome.secondSet);
      EXPECT_EQ(outcome.secondRows * outcome.secondColumns, 0u) << "no row";
    }
  }
}

}  // namespace
