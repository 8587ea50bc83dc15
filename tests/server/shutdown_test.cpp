// The ordered end of the real server after a client's shutdown request.
#include <gtest/gtest.h>

#include <chrono>

#include "relay_fixture.h"
#include "server_helpers.h"

namespace {

using servertest::ChannelClient;
using servertest::kShutdownLines;
using servertest::Package;
using servertest::ReplyDump;
using servertest::RequestDump;
using servertest::StartupLines;
using testsupport::RelayFixture;

TEST(ServerShutdown, RequestedShutdownPausesThenExitsCleanly) {
  RelayFixture relay;
  ASSERT_TRUE(relay.Start()) << relay.Error();
  ChannelClient client;
  DataPackage reply = {};
  ASSERT_TRUE(client.Exchange(Package({17, 1, 5, 23}), reply));

  const auto asked = std::chrono::steady_clock::now();
  ASSERT_TRUE(client.RequestShutdown());
  ASSERT_TRUE(relay.WaitForServerOutput("\nShutdown requested.\n", 5000));
  const testsupport::ProgramResult end = relay.WaitForServerExit(10000);
  const auto ended = std::chrono::steady_clock::now();

  EXPECT_EQ(end.exitCode, 0);
  EXPECT_EQ(end.out, StartupLines(relay.TerminalPath()) + RequestDump(1, {17, 1, 5, 23}) +
                         ReplyDump(1, {6}) + kShutdownLines);
  EXPECT_EQ(end.err, "");
  // The 500 ms pause lies between CauseShutdown and the closing of the
  // channel, so the run cannot end sooner than that after the request.
  EXPECT_GE(ended - asked, std::chrono::milliseconds(500));
  // The channel is gone with the server: a later client cannot open it.
  EXPECT_FALSE(ChannelClient::ChannelExists());
}

TEST(ServerShutdown, PostsAreRefusedOnceShutdownWasRequested) {
  RelayFixture relay;
  ASSERT_TRUE(relay.Start()) << relay.Error();
  ChannelClient client;
  ASSERT_TRUE(client.RequestShutdown());
  ASSERT_TRUE(relay.WaitForServerOutput("\nShutdown requested.\n", 5000));
  // During the pause the objects still exist, but no post gets through.
  ComConduit late;
  EXPECT_TRUE(late.StartClient(kChannelKey));
  EXPECT_EQ(late.WaitEvent(ServerReadyEvent, 0), WaitShutdown);
  EXPECT_EQ(late.WaitEvent(ServerReadyEvent, 0), WaitFailed);
  late.Shutdown();
  const testsupport::ProgramResult end = relay.WaitForServerExit(10000);
  EXPECT_EQ(end.exitCode, 0);
  EXPECT_EQ(end.out, StartupLines(relay.TerminalPath()) + kShutdownLines);
  EXPECT_TRUE(relay.Frames().empty());
}

}  // namespace
