// The client against the real server relaying to the emulated controller.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "channel/conduit.h"
#include "program.h"
#include "relay_run.h"

namespace {

using clienttest::DumpAfter;
using clienttest::kNotice;
using clienttest::kRequestHeading;

constexpr std::uint32_t kTimeoutMs = 20000;
const std::string kCleanExit = "\nClean exit.\n";
const std::string kReplyHeading = "Content in Shared memory (after LCD buffer is written):\n";

testsupport::ProgramResult RunClient(const std::vector<std::string>& args) {
  std::vector<std::string> argv{VANTRIX_CLIENT_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  return testsupport::RunProgram(argv, kTimeoutMs);
}

class ClientWithServer : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(relay.StartEmulator());
    ASSERT_TRUE(relay.StartServer({VANTRIX_SERVER_PATH, "-P=" + relay.SlavePath()}))
        << relay.Server().Out() << relay.Server().Err();
  }
  void TearDown() override {
    if (!relay.Server().Running()) return;
    // Leaves no server behind for the next test.
    const testsupport::ProgramResult stop = RunClient({"-X"});
    EXPECT_EQ(stop.exitCode, 0) << stop.err;
    EXPECT_EQ(relay.WaitServerEnd(kTimeoutMs).exitCode, 0);
  }

  clienttest::RelayRun relay;
};

TEST_F(ClientWithServer, HelloWorldReachesTheServerAsOneHundredAndFourElements) {
  const testsupport::ProgramResult run = RunClient({"-S=hello world"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, kCleanExit);
  EXPECT_EQ(run.err, "");
  ASSERT_TRUE(relay.Server().WaitForOutput(kNotice, kTimeoutMs)) << relay.Server().Out();

  std::vector<long> expected{104, 101, 108, 108, 111, 32, 119, 111, 114, 108, 100, 0};
  expected.resize(104, 0);
  EXPECT_EQ(DumpAfter(relay.Server().Out(), kRequestHeading), expected);
  EXPECT_EQ(relay.Server().Out().find(kReplyHeading), std::string::npos)
      << "'h' is no device command";
}

TEST_F(ClientWithServer, ByteAbove127ReachesTheServerAsNegativeSignedByte) {
  ASSERT_EQ(RunClient({"-S=ab\xE9"}).exitCode, 0);
  ASSERT_TRUE(relay.Server().WaitForOutput(kNotice, kTimeoutMs));
  const std::vector<long> dump = DumpAfter(relay.Server().Out(), kRequestHeading);
  ASSERT_EQ(dump.size(), size_t{'b' + 3});
  EXPECT_EQ(dump[0], 'a');
  EXPECT_EQ(dump[1], 'b');
  EXPECT_EQ(dump[2], 65513);
  EXPECT_EQ(dump[3], 0);
}

// A message whose characters spell a short request drives the device.
TEST_F(ClientWithServer, MessageSpellingARequestIsRelayedToTheDevice) {
  const testsupport::ProgramResult run = RunClient({"-S=\x11\x01" "AS"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  ASSERT_TRUE(relay.Server().WaitForOutput(kReplyHeading + "[66]", kTimeoutMs))
      << relay.Server().Out();
  EXPECT_EQ(DumpAfter(relay.Server().Out(), kRequestHeading), (std::vector<long>{17, 1, 65, 83}));
  EXPECT_EQ(relay.FrameLog(), "17 1 65 83\n");
}

// Another client holds the request in flight: the ready signal is taken.
TEST_F(ClientWithServer, BusyServerRefusesThePostAndKeepsTheEarlierRequest) {
  ComConduit other;
  ASSERT_TRUE(other.StartClient(kChannelKey));
  ASSERT_EQ(other.WaitEvent(ServerReadyEvent, 0), WaitTaken);
  DataPackage request{};
  const std::uint16_t elements[] = {17, 1, 65, 83};
  for (int i = 0; i < 4; ++i) request.element[i] = elements[i];
  ASSERT_TRUE(other.SetData(request));

  const testsupport::ProgramResult run = RunClient({"-S=hello world"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "Server is not ready.\n");
  DataPackage stored{};
  ASSERT_TRUE(other.GetData(stored));
  for (int i = 0; i < 4; ++i) EXPECT_EQ(stored.element[i], elements[i]) << i;

  // The earlier request goes on to the device as if nothing happened.
  ASSERT_TRUE(other.CauseEvent(RequestEvent));
  EXPECT_TRUE(other.Shutdown());
  EXPECT_TRUE(relay.Server().WaitForOutput(kReplyHeading + "[66]", kTimeoutMs))
      << relay.Server().Out();
}

// Refused before the channel is opened, so the ready signal stays with the
// server and the next post goes through.
TEST_F(ClientWithServer, NonAsciiSecondCharacterLeavesTheServerReady) {
  const testsupport::ProgramResult refused = RunClient({"-S=h\xE9llo"});
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_EQ(refused.err, "\nThe second character of the message must be 7-bit ASCII.\n");
  const testsupport::ProgramResult next = RunClient({"-S=hi"});
  EXPECT_EQ(next.exitCode, 0) << next.err;
  ASSERT_TRUE(relay.Server().WaitForOutput(kNotice, kTimeoutMs)) << relay.Server().Out();
  std::vector<long> expected('i' + 3, 0);
  expected[0] = 'h';
  expected[1] = 'i';
  EXPECT_EQ(DumpAfter(relay.Server().Out(), kRequestHeading), expected);
}

TEST_F(ClientWithServer, ShutdownEndsTheServerCleanly) {
  const testsupport::ProgramResult run = RunClient({"-X"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, kCleanExit);
  EXPECT_EQ(run.err, "");
  const testsupport::ProgramResult server = relay.WaitServerEnd(kTimeoutMs);
  EXPECT_EQ(server.exitCode, 0) << server.err;
  const size_t requested = server.out.find("\nShutdown requested.\n");
  ASSERT_NE(requested, std::string::npos) << server.out;
  EXPECT_EQ(server.out.substr(requested), "\nShutdown requested.\n\nClean exit.\n");
  EXPECT_EQ(server.err, "");

  // The server's objects are gone with it.
  const testsupport::ProgramResult after = RunClient({"-S=hi"});
  EXPECT_EQ(after.exitCode, 1);
  EXPECT_EQ(after.err, "StartClient() failed.\n");
}

}  // namespace
