// mexFunction called the way MATLAB calls it, over the test doubles of libmx
// and libmex: natively with the extension linked in (under the sanitizers,
// with argument arrays of exactly their stored size), and under Wine with
// vantrix.mexw32 / vantrix.mexw64 loaded by this host.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "child_process.h"
#include "gateway_cases.h"
#include "gateway_loader.h"

using namespace gatewaytest;

namespace {

std::string modulePath;

MexFunction Gateway() {
  static std::string error;
  static MexFunction gateway = LoadGateway(modulePath, error);
  EXPECT_NE(gateway, nullptr) << error;
  return gateway;
}

class ArgumentTable : public ::testing::TestWithParam<GatewayCase> {};

TEST_P(ArgumentTable, PrintsAndReturns) {
  const GatewayCase& c = GetParam();
  MexFunction gateway = Gateway();
  ASSERT_NE(gateway, nullptr);
  const Outcome outcome = Call(gateway, c.arguments);
  EXPECT_EQ(Escaped(outcome.printed), Escaped(c.printed));
  ASSERT_TRUE(outcome.firstSet);
  EXPECT_EQ(outcome.firstRows, 1u);
  EXPECT_EQ(outcome.firstColumns, 1u);
  EXPECT_EQ(outcome.first, std::vector<double>{c.result});
  ASSERT_TRUE(outcome.secondSet);
  EXPECT_EQ(outcome.secondRows, 0u);
  EXPECT_EQ(outcome.secondColumns, 0u);
  EXPECT_EQ(outcome.outputsCreated, 2) << "only the two outputs are allocated";
}

INSTANTIATE_TEST_SUITE_P(Vantrix, ArgumentTable, ::testing::ValuesIn(ArgumentCases()),
                         [](const ::testing::TestParamInfo<GatewayCase>& info) {
                           return std::string(info.param.name);
                         });

// The first slot is written whatever nlhs says (MATLAB always provides it),
// the second only when the caller asked for two outputs.
TEST(OutputSlots, SecondOnlyWhenRequested) {
  MexFunction gateway = Gateway();
  ASSERT_NE(gateway, nullptr);
  const std::vector<std::vector<Argument>> calls = {{Scalar(4)}, {Scalar(5)}};
  for (const auto& arguments : calls) {
    for (int nlhs = 0; nlhs <= 2; ++nlhs) {
      SCOPED_TRACE("mode " + std::to_string(arguments[0].stored[0]) + ", nlhs " +
                   std::to_string(nlhs));
      const Outcome outcome = Call(gateway, arguments, nlhs);
      EXPECT_TRUE(outcome.firstSet);
      EXPECT_EQ(outcome.secondSet, nlhs >= 2);
      EXPECT_EQ(outcome.outputsCreated, nlhs >= 2 ? 2 : 1);
    }
  }
}

// Against a running server and the emulator, whose default short answer is
// the first payload byte plus one. The relay harness starts both and sets
// VANTRIX_RELAY_RUNNING; elsewhere these tests skip.
std::vector<double> ReceiveUntil(MexFunction gateway, const std::vector<double>& expected,
                                 double* result, std::string* printed) {
  const std::int64_t deadline = testsupport::MonotonicMs() + 10000;
  Outcome outcome;
  do {
    outcome = Call(gateway, {Scalar(2)});
    if (outcome.second == expected) break;
    testsupport::SleepMs(20);
  } while (testsupport::MonotonicMs() < deadline);
  *result = outcome.first.empty() ? -1 : outcome.first[0];
  *printed = outcome.printed;
  return outcome.second;
}

TEST(RoundTrip, SendReceiveShutdown) {
  if (!std::getenv("VANTRIX_RELAY_RUNNING")) GTEST_SKIP() << "no server started for this run";
  MexFunction gateway = Gateway();
  ASSERT_NE(gateway, nullptr);

  Outcome sent = Call(gateway, {Scalar(1), Row({17, 1, 65, 83})});
  EXPECT_EQ(Escaped(sent.printed), Escaped(""));
  ASSERT_EQ(sent.first, std::vector<double>{0});
  double result = -1;
  std::string printed;
  EXPECT_EQ(ReceiveUntil(gateway, {66}, &result, &printed), std::vector<double>{66});
  EXPECT_EQ(result, 0);
  EXPECT_EQ(Escaped(printed), Escaped(""));

  sent = Call(gateway, {Scalar(1), Row({18, 2, 200, 100, 64})});
  ASSERT_EQ(sent.first, std::vector<double>{0}) << sent.printed;
  const std::vector<double> longRow = {2, 200, 2, 200, 100, 246};
  EXPECT_EQ(ReceiveUntil(gateway, longRow, &result, &printed), longRow);
  EXPECT_EQ(result, 0);

  const Outcome shutdown = Call(gateway, {Scalar(3)});
  EXPECT_EQ(Escaped(shutdown.printed), Escaped("Shutdown requested!!.\n"));
  EXPECT_EQ(shutdown.first, std::vector<double>{0});
}

}  // namespace

// Usage: <suite> [gtest options] [path of vantrix.mexw32 / .mexw64]
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (argc > 1) modulePath = argv[1];
  return RUN_ALL_TESTS();
}
