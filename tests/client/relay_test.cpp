// The client against the real server relaying to the emulated controller.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "channel/conduit.h"
#include "program.h"
#include "relay_dumps.h"
#include "relay_fixture.h"
#include "server_output.h"

namespace {

using testsupport::Dump;
using testsupport::FirstDumpNumbers;
using testsupport::kRelayNotice;
using clienttest::kReplyHeading;

// Runs the client program as a process of its own against a real server and checks both ends: the
// client's exit code and printed text, then the dumps and device frames on the server's side. Each
// test gets a new server, stopped through the client's own -X. A client's exit shows only that its
// post was made, so tests wait for the server's output before they read a dump.
constexpr std::uint32_t kTimeoutMs = 20000;
const std::string kCleanExit = "\nClean exit.\n";

testsupport::ProgramResult RunClient(const std::vector<std::string>& args) {
  std::vector<std::string> argv{VANTRIX_CLIENT_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  return testsupport::RunProgram(argv, kTimeoutMs);
}

class ClientWithServer : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(relay.Start()) << relay.Error();
  }
  void TearDown() override {
    // The shutdown test has already stopped its server by now, and gtest runs TearDown even after
    // a failed SetUp, so there may be nothing left to stop.
    if (!relay.ServerRunning()) return;
    // Leaves no server behind for the next test.
    const testsupport::ProgramResult stop = RunClient({"-X"});
    EXPECT_EQ(stop.exitCode, 0) << stop.err;
    EXPECT_EQ(relay.WaitForServerExit(kTimeoutMs).exitCode, 0);
  }

  testsupport::RelayFixture relay;
};

TEST_F(ClientWithServer, HelloWorldReachesTheServerAsOneHundredAndFourElements) {
  const testsupport::ProgramResult run = RunClient({"-S=hello world"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, kCleanExit);
  EXPECT_EQ(run.err, "");
  ASSERT_TRUE(relay.WaitForServerOutput(kRelayNotice, kTimeoutMs)) << relay.ServerOut();

  // Element 1 doubles as the package length, and a package has that length plus 3 elements: 'e' is
  // 101, hence 104.
  EXPECT_EQ(FirstDumpNumbers(relay.ServerOut(), Dump::Request), clienttest::HelloWorldDump());
  EXPECT_EQ(relay.ServerOut().find(kReplyHeading), std::string::npos)
      << "'h' is no device command";
}

TEST_F(ClientWithServer, ByteAbove127ReachesTheServerAsNegativeSignedByte) {
  ASSERT_EQ(RunClient({"-S=ab\xE9"}).exitCode, 0);
  ASSERT_TRUE(relay.WaitForServerOutput(kRelayNotice, kTimeoutMs));
  const std::vector<long> dump = FirstDumpNumbers(relay.ServerOut(), Dump::Request);
  // 'b' is 98 and sits in element 1, so 101 elements arrive although the message has three
  // characters.
  ASSERT_EQ(dump.size(), size_t{'b' + 3});
  EXPECT_EQ(dump[0], 'a');
  EXPECT_EQ(dump[1], 'b');
  // 0xE9 is -23 as a signed byte, and in 16 unsigned bits that becomes 65536 - 23 = 65513.
  EXPECT_EQ(dump[2], 65513);
  EXPECT_EQ(dump[3], 0);
}

// A message whose characters spell a short request drives the device.
TEST_F(ClientWithServer, MessageSpellingARequestIsRelayedToTheDevice) {
  // The literal is split because A is a hex digit and would otherwise join the \x01 escape. The
  // characters form a short request: command 17, length 1, data 65, and the checksum 17 + 1 + 65 =
  // 83, which is 'S'.
  const testsupport::ProgramResult run = RunClient({"-S=\x11\x01" "AS"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  ASSERT_TRUE(relay.WaitForServerOutput(std::string(kReplyHeading) + "[66]", kTimeoutMs))
      << relay.ServerOut();
  EXPECT_EQ(FirstDumpNumbers(relay.ServerOut(), Dump::Request), (std::vector<long>{17, 1, 65, 83}));
  ASSERT_TRUE(relay.WaitForFrames(1, kTimeoutMs));
  EXPECT_EQ(relay.Frames(), (std::vector<std::vector<int>>{{17, 1, 65, 83}}));
}

// Another client holds the request in flight: the ready signal is taken.
TEST_F(ClientWithServer, BusyServerRefusesThePostAndKeepsTheEarlierRequest) {
  ComConduit other;
  ASSERT_TRUE(other.StartClient(kChannelKey));
  // Keeping this signal is what makes the client below find the server busy. The zero wait relies
  // on the signal being up once the fixture has started.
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
  EXPECT_TRUE(relay.WaitForServerOutput(std::string(kReplyHeading) + "[66]", kTimeoutMs))
      << relay.ServerOut();
}

// Refused before the channel is opened, so the ready signal stays with the
// server and the next post goes through.
TEST_F(ClientWithServer, NonAsciiSecondCharacterLeavesTheServerReady) {
  // The second character would land in element 1, the length, where \xE9 would read as 65513.
  const testsupport::ProgramResult refused = RunClient({"-S=h\xE9llo"});
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_EQ(refused.err, "\nThe second character of the message must be 7-bit ASCII.\n");
  const testsupport::ProgramResult next = RunClient({"-S=hi"});
  EXPECT_EQ(next.exitCode, 0) << next.err;
  ASSERT_TRUE(relay.WaitForServerOutput(kRelayNotice, kTimeoutMs)) << relay.ServerOut();
  // 'i' is 105, so 108 elements are expected, and those after the two characters must be zero.
  std::vector<long> expected('i' + 3, 0);
  expected[0] = 'h';
  expected[1] = 'i';
  EXPECT_EQ(FirstDumpNumbers(relay.ServerOut(), Dump::Request), expected);
}

TEST_F(ClientWithServer, ShutdownEndsTheServerCleanly) {
  const testsupport::ProgramResult run = RunClient({"-X"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, kCleanExit);
  EXPECT_EQ(run.err, "");
  const testsupport::ProgramResult server = relay.WaitForServerExit(kTimeoutMs);
  EXPECT_EQ(server.exitCode, 0) << server.err;
  const size_t requested = server.out.find("\nShutdown requested.\n");
  ASSERT_NE(requested, std::string::npos) << server.out;
  // Comparing the whole rest of the output also shows that nothing is printed between or after
  // these two lines.
  EXPECT_EQ(server.out.substr(requested), "\nShutdown requested.\n\nClean exit.\n");
  EXPECT_EQ(server.err, "");

  // The server's objects are gone with it.
  const testsupport::ProgramResult after = RunClient({"-S=hi"});
  EXPECT_EQ(after.exitCode, 1);
  EXPECT_EQ(after.err, "StartClient() failed.\n");
}

}  // namespace
