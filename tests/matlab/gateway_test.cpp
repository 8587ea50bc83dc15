// mexFunction called the way MATLAB calls it, over the test doubles of libmx
// and libmex: natively with the extension linked in (under the sanitizers,
// with argument arrays of exactly their stored size), and under Wine with
// vantrix.mexw32 / vantrix.mexw64 loaded by this host.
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

// Asking for three outputs changes nothing of the first two; the third is 0
// after every failed check and every call that found no server.
TEST_P(ArgumentTable, ThreeOutputsAddOnlyAZero) {
  const GatewayCase& c = GetParam();
  MexFunction gateway = Gateway();
  ASSERT_NE(gateway, nullptr);
  const Outcome outcome = Call(gateway, c.arguments, 3);
  EXPECT_EQ(Escaped(outcome.printed), Escaped(c.printed));
  EXPECT_EQ(outcome.first, std::vector<double>{c.result});
  ASSERT_TRUE(outcome.secondSet);
  EXPECT_EQ(outcome.secondRows, 0u);
  EXPECT_EQ(outcome.secondColumns, 0u);
  ASSERT_TRUE(outcome.thirdSet);
  EXPECT_EQ(outcome.thirdRows, 1u);
  EXPECT_EQ(outcome.thirdColumns, 1u);
  EXPECT_EQ(outcome.third, std::vector<double>{0});
  EXPECT_EQ(outcome.outputsCreated, 3);
}

INSTANTIATE_TEST_SUITE_P(Vantrix, ArgumentTable, ::testing::ValuesIn(ArgumentCases()),
                         [](const ::testing::TestParamInfo<GatewayCase>& info) {
                           return std::string(info.param.name);
                         });

// The first slot is written whatever nlhs says (MATLAB always provides it),
// the second and third only when the caller asked for that many outputs.
TEST(OutputSlots, OnlyTheSlotsRequestedAreWritten) {
  MexFunction gateway = Gateway();
  ASSERT_NE(gateway, nullptr);
  const std::vector<std::vector<Argument>> calls = {{Scalar(4)}, {Scalar(5)}, {Scalar(2)}};
  for (const auto& arguments : calls) {
    for (int nlhs = 0; nlhs <= 3; ++nlhs) {
      SCOPED_TRACE("mode " + std::to_string(arguments[0].stored[0]) + ", nlhs " +
                   std::to_string(nlhs));
      const Outcome outcome = Call(gateway, arguments, nlhs);
      EXPECT_TRUE(outcome.firstSet);
      EXPECT_EQ(outcome.secondSet, nlhs >= 2);
      EXPECT_EQ(outcome.thirdSet, nlhs >= 3);
      EXPECT_EQ(outcome.outputsCreated, nlhs >= 2 ? nlhs : 1);
    }
  }
}

// A server end held by the test, so that the block holds exactly what each
// case needs when the module fetches it.
class HeldChannel : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.StartServer(kChannelKey)) << "is another server running?";
  }
  void TearDown() override { EXPECT_TRUE(server.Shutdown()); }
  ComConduit server;
};

DataPackage Package(std::initializer_list<std::uint16_t> elements) {
  DataPackage package = {};
  int i = 0;
  for (std::uint16_t element : elements) package.element[i++] = element;
  return package;
}

TEST_F(HeldChannel, ThirdOutputIsZeroAfterAPostAndOneOnceTheReplyIsStored) {
  MexFunction gateway = Gateway();
  ASSERT_NE(gateway, nullptr);
  ASSERT_TRUE(server.CauseEvent(ServerReadyEvent));
  const Outcome sent = Call(gateway, {Scalar(1), Row({17, 1, 65, 83})}, 3);
  EXPECT_EQ(Escaped(sent.printed), Escaped(""));
  EXPECT_EQ(sent.first, std::vector<double>{0});
  EXPECT_EQ(sent.third, std::vector<double>{0}) << "a post answers nothing";
  ASSERT_EQ(server.WaitEvent(RequestEvent, 0), WaitTaken);

  // The short request passes the reply test: only the third output tells it
  // from an answer.
  const Outcome pending = Call(gateway, {Scalar(2)}, 3);
  EXPECT_EQ(pending.first, std::vector<double>{0});
  EXPECT_EQ(pending.second, std::vector<double>{65});
  EXPECT_EQ(pending.third, std::vector<double>{0});

  ASSERT_TRUE(server.SetData(Package({0, 1, 66, 0})));
  const Outcome stored = Call(gateway, {Scalar(2)}, 3);
  EXPECT_EQ(Escaped(stored.printed), Escaped(""));
  EXPECT_EQ(stored.first, std::vector<double>{0});
  EXPECT_EQ(stored.second, std::vector<double>{66});
  EXPECT_EQ(stored.third, std::vector<double>{1});
  EXPECT_EQ(stored.thirdRows, 1u);
  EXPECT_EQ(stored.thirdColumns, 1u);
}

TEST_F(HeldChannel, ThirdOutputFollowsElementZeroOfTheFetchedPackage) {
  MexFunction gateway = Gateway();
  ASSERT_NE(gateway, nullptr);
  const struct {
    const char* name;
    DataPackage block;
    std::vector<double> row;
    double answered;
  } cases[] = {
      {"short reply", Package({0, 1, 7, 0}), {7}, 1},
      {"short reply of 0", Package({0, 1, 0, 0}), {}, 1},
      {"empty package", Package({0, 0, 0}), {}, 1},
      {"long reply", Package({0, 6, 2, 9, 2, 4, 5, 20, 3}), {2, 9, 2, 4, 5, 20}, 1},
      {"long reply, bad checksum", Package({0, 6, 2, 9, 2, 4, 5, 21, 3}), {}, 1},
      {"short request", Package({17, 1, 65, 83}), {65}, 0},
      {"long request", Package({18, 2, 200, 100, 64}), {}, 0},
      {"a text message from client", Package({104, 2, 105, 33, 74}), {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(server.SetData(c.block));
    const Outcome received = Call(gateway, {Scalar(2)}, 3);
    EXPECT_EQ(Escaped(received.printed), Escaped(""));
    EXPECT_EQ(received.first, std::vector<double>{0});
    EXPECT_EQ(received.second, c.row);
    EXPECT_EQ(received.third, std::vector<double>{c.answered});
    EXPECT_EQ(received.outputsCreated, 3);
  }
}

// Only a receive that fetched a package can say 1: not a failed fetch, not
// the other modes, whatever the block holds.
TEST_F(HeldChannel, ThirdOutputIsZeroForOtherModesAndAFailedFetch) {
  MexFunction gateway = Gateway();
  ASSERT_NE(gateway, nullptr);
  ASSERT_TRUE(server.SetData(Package({0, 1, 7, 0})));
  ASSERT_TRUE(server.CauseEvent(ServerReadyEvent));
  const struct {
    const char* name;
    std::vector<Argument> arguments;
    double result;
  } calls[] = {
      {"version", {Scalar(4)}, 4},
      {"bad checksum", {Scalar(1), Row({17, 1, 65, 84})}, 1},
      {"post", {Scalar(1), Row({17, 1, 65, 83})}, 0},
      {"post refused", {Scalar(1), Row({17, 1, 65, 83})}, 2},
      {"shutdown", {Scalar(3)}, 0},
  };
  for (const auto& call : calls) {
    SCOPED_TRACE(call.name);
    ASSERT_TRUE(server.SetData(Package({0, 1, 7, 0})));
    const Outcome outcome = Call(gateway, call.arguments, 3);
    EXPECT_EQ(outcome.first, std::vector<double>{call.result}) << outcome.printed;
    EXPECT_EQ(outcome.third, std::vector<double>{0});
  }

  // A stored length above 128 fails GetData although element 0 is 0.
  server.GetBlock()->package[1] = 200;
  const Outcome failed = Call(gateway, {Scalar(2)}, 3);
  EXPECT_EQ(Escaped(failed.printed), Escaped("GetData() failed.\n"));
  EXPECT_EQ(failed.first, std::vector<double>{1});
  EXPECT_EQ(failed.third, std::vector<double>{0});
}

// Against a running server and the emulator, whose default short answer is
// the first payload byte plus one. The relay harness starts both and sets
// VANTRIX_RELAY_RUNNING; elsewhere these tests skip.
//
// Receives with three outputs until the third says the server stored its
// reply. Until then each fetch must find the request itself: its row is
// `pendingRow` (the request's payload when it passes the reply test).
Outcome ReceiveUntilAnswered(MexFunction gateway, const std::vector<double>& pendingRow) {
  const std::int64_t deadline = testsupport::MonotonicMs() + 10000;
  Outcome outcome;
  do {
    outcome = Call(gateway, {Scalar(2)}, 3);
    if (outcome.third == std::vector<double>{1}) break;
    EXPECT_EQ(outcome.second, pendingRow) << "a fetch before the reply finds the request";
    EXPECT_EQ(outcome.third, std::vector<double>{0});
    testsupport::SleepMs(1);
  } while (testsupport::MonotonicMs() < deadline);
  return outcome;
}

// Posts with mode 1, again while the server is not ready: it gives its
// ready signal just after it stores a reply, so a post right after the
// fetch of that reply may come a moment early (status 2, "try again").
Outcome PostWhenReady(MexFunction gateway, const std::vector<double>& request) {
  const std::int64_t deadline = testsupport::MonotonicMs() + 1000;
  Outcome outcome = Call(gateway, {Scalar(1), Row(request)}, 3);
  while (outcome.first == std::vector<double>{2} && testsupport::MonotonicMs() < deadline) {
    testsupport::SleepMs(1);
    outcome = Call(gateway, {Scalar(1), Row(request)}, 3);
  }
  return outcome;
}

TEST(RoundTrip, SendReceiveShutdown) {
  if (!std::getenv("VANTRIX_RELAY_RUNNING")) GTEST_SKIP() << "no server started for this run";
  MexFunction gateway = Gateway();
  ASSERT_NE(gateway, nullptr);

  Outcome sent = Call(gateway, {Scalar(1), Row({17, 1, 65, 83})}, 3);
  EXPECT_EQ(Escaped(sent.printed), Escaped(""));
  ASSERT_EQ(sent.first, std::vector<double>{0});
  EXPECT_EQ(sent.third, std::vector<double>{0});
  Outcome received = ReceiveUntilAnswered(gateway, {65});
  EXPECT_EQ(received.third, std::vector<double>{1}) << "no reply stored within 10 s";
  EXPECT_EQ(received.second, std::vector<double>{66}) << "the device's answer, not the request";
  EXPECT_EQ(received.first, std::vector<double>{0});
  EXPECT_EQ(Escaped(received.printed), Escaped(""));

  sent = PostWhenReady(gateway, {18, 2, 200, 100, 64});
  ASSERT_EQ(sent.first, std::vector<double>{0}) << sent.printed;
  EXPECT_EQ(sent.third, std::vector<double>{0});
  received = ReceiveUntilAnswered(gateway, {});
  EXPECT_EQ(received.third, std::vector<double>{1}) << "no reply stored within 10 s";
  EXPECT_EQ(received.second, (std::vector<double>{2, 200, 2, 200, 100, 246}));
  EXPECT_EQ(received.first, std::vector<double>{0});

  const Outcome version = Call(gateway, {Scalar(4)}, 3);
  EXPECT_EQ(version.first, std::vector<double>{4});
  EXPECT_EQ(version.third, std::vector<double>{0});

  const Outcome shutdown = Call(gateway, {Scalar(3)}, 3);
  EXPECT_EQ(Escaped(shutdown.printed), Escaped("Shutdown requested!!.\n"));
  EXPECT_EQ(shutdown.first, std::vector<double>{0});
  EXPECT_EQ(shutdown.third, std::vector<double>{0});
}

}  // namespace

MexFunction gatewaytest::SuiteGateway() { return Gateway(); }

// Usage: <suite> [gtest options] [path of vantrix.mexw32 / .mexw64]
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (argc > 1) modulePath = argv[1];
  return RUN_ALL_TESTS();
}
