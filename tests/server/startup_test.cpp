// Start-up of the real server on a pty: the lines it prints, the one ready
// signal, and the ways the port can fail it.
#include <gtest/gtest.h>

#include "platform/serial_port.h"
#include "relay_fixture.h"
#include "server_helpers.h"

namespace {

using servertest::ChannelClient;
using servertest::StartupLines;
using testsupport::RelayFixture;
using testsupport::RunProgram;

TEST(ServerStartup, PrintsPortBaudRateAndStartupDoneThenSignalsReadyOnce) {
  RelayFixture relay;
  ASSERT_TRUE(relay.Start()) << relay.Error();
  EXPECT_EQ(relay.ServerOut(), StartupLines(relay.TerminalPath()));
  EXPECT_EQ(relay.ServerErr(), "");
  {
    ComConduit channel;
    ASSERT_TRUE(channel.StartClient(kChannelKey));
    EXPECT_EQ(channel.WaitEvent(ServerReadyEvent, 0), WaitTaken);
    EXPECT_EQ(channel.WaitEvent(ServerReadyEvent, 0), WaitFailed);  // only one
    EXPECT_EQ(channel.WaitEvent(RequestEvent, 0), WaitFailed);
    EXPECT_TRUE(channel.CauseEvent(ServerReadyEvent));  // given back for the shutdown
    channel.Shutdown();
  }
  ChannelClient client;
  EXPECT_TRUE(client.RequestShutdown());
  EXPECT_EQ(relay.WaitForServerExit(10000).exitCode, 0);
  // No request reached the line.
  EXPECT_TRUE(relay.Frames().empty());
}

TEST(ServerStartup, PortThatCannotBeOpened) {
  // Names a server killed earlier on this machine left behind are not this run's.
  RelayFixture::RetireChannelNames();
  const std::string server = RelayFixture::ServerPath();
  // Missing, a directory, and a file that is no terminal.
  for (const char* port : {"/dev/vantrix-no-such-port", "/dev", "/dev/null"}) {
    const testsupport::ProgramResult result = RunProgram({server, std::string("-P=") + port});
    EXPECT_EQ(result.exitCode, 1) << port;
    EXPECT_EQ(result.out, std::string("\nPort: ") + port + "\n") << port;
    EXPECT_EQ(result.err, "\nCan't open com port.\n") << port;
  }
  // Nothing started: no channel exists.
  EXPECT_FALSE(ChannelClient::ChannelExists());
}

TEST(ServerStartup, PortAlreadyHeldByAnotherServer) {
  RelayFixture relay;
  ASSERT_TRUE(relay.Start()) << relay.Error();
  const std::string port = relay.TerminalPath();
  const testsupport::ProgramResult second = RunProgram({RelayFixture::ServerPath(), "-P=" + port});
  EXPECT_EQ(second.exitCode, 1);
  EXPECT_EQ(second.out, "\nPort: " + port + "\n");
  EXPECT_EQ(second.err, "\nCan't open com port.\n");

  // The first one still relays, and its channel was not disturbed.
  ChannelClient client;
  DataPackage reply = {};
  ASSERT_TRUE(client.Exchange(servertest::Package({17, 1, 5, 23}), reply));
  EXPECT_EQ(reply.element[2], 6);
  EXPECT_TRUE(client.RequestShutdown());
  EXPECT_EQ(relay.WaitForServerExit(10000).exitCode, 0);
}

TEST(ServerStartup, PortHeldByThisProcess) {
  RelayFixture relay;
  ASSERT_TRUE(relay.StartEmulator()) << relay.Error();
  platform::SerialPort holder;
  ASSERT_TRUE(holder.Open(relay.TerminalPath().c_str()).ok);
  const testsupport::ProgramResult held =
      RunProgram({RelayFixture::ServerPath(), "-P=" + relay.TerminalPath()});
  EXPECT_EQ(held.exitCode, 1);
  EXPECT_EQ(held.err, "\nCan't open com port.\n");

  // Once it is let go, the server opens it.
  ASSERT_TRUE(holder.Close().ok);
  ASSERT_TRUE(relay.StartServer()) << relay.Error();
  EXPECT_TRUE(ChannelClient().RequestShutdown());
  EXPECT_EQ(relay.WaitForServerExit(10000).exitCode, 0);
}

TEST(SerialPortLayer, SecondOpenFailsWithTheErrorCode) {
  RelayFixture relay;
  ASSERT_TRUE(relay.StartEmulator()) << relay.Error();
  platform::SerialPort first, second;
  ASSERT_TRUE(first.Open(relay.TerminalPath().c_str()).ok);
  const platform::SerialStatus refused = second.Open(relay.TerminalPath().c_str());
  EXPECT_FALSE(refused.ok);
  EXPECT_NE(refused.error, 0);
  EXPECT_FALSE(second.IsOpen());

  platform::SerialPort missing;
  const platform::SerialStatus absent = missing.Open("/dev/vantrix-no-such-port");
  EXPECT_FALSE(absent.ok);
  EXPECT_EQ(absent.error, 2);  // ENOENT
  EXPECT_FALSE(missing.Open("COMX").ok);
}

TEST(SerialPortLayer, ReadsEndWhenAllBytesArrivedOrAfterTheTimeLimit) {
  RelayFixture relay({{"--short-answer", "42"}});
  ASSERT_TRUE(relay.StartEmulator()) << relay.Error();
  platform::SerialPort port;
  ASSERT_TRUE(port.Open(relay.TerminalPath().c_str()).ok);
  ASSERT_TRUE(port.ReadSettings().ok);
  ASSERT_TRUE(port.ReadTimeouts().ok);
  std::uint32_t baud = 0;
  ASSERT_TRUE(port.ApplyLineSettings(&baud).ok);
  EXPECT_EQ(baud, 115200u);
  ASSERT_TRUE(port.ApplyTimeouts().ok);

  // Two frames at once: two answers, read in one call.
  const std::uint8_t frames[] = {17, 1, 5, 23, 17, 1, 6, 24};
  ASSERT_TRUE(port.Write(frames, sizeof(frames)).ok);
  std::uint8_t buffer[4] = {};
  std::size_t received = 0;
  EXPECT_TRUE(port.Read(buffer, 2, &received).ok);
  EXPECT_EQ(received, 2u);
  EXPECT_EQ(buffer[0], 42);
  EXPECT_EQ(buffer[1], 42);
  // Nothing more comes: the read still succeeds, with nothing.
  EXPECT_TRUE(port.Read(buffer, 1, &received).ok);
  EXPECT_EQ(received, 0u);
  EXPECT_TRUE(relay.WaitForFrames(2, 5000));
  EXPECT_TRUE(port.Close().ok);
  EXPECT_FALSE(port.Close().ok);
}

}  // namespace
