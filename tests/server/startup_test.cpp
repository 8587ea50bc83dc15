// Start-up of the real server on a pty: the lines it prints, the one ready
// signal, and the ways the port can fail it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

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
  // Missing, a directory, and a device that is no terminal: the cause with
  // the system's code and words, and what to do.
  const std::string notSerial = "That is no serial port: name the port the LCD controller is on.\n";
  const struct {
    const char* port;
    std::string err;
  } cases[] = {
      {"/dev/vantrix-no-such-port",
       "CreateFileA failed with error 2: No such file or directory.\nNo port of that name is "
       "here: check the name, and that the device is plugged in.\n"},
      {"/dev",
       "CreateFileA failed with error 21: Is a directory.\n/dev is a folder, no serial port: name "
       "the port the LCD controller is on.\n"},
      {"/dev/null", "CreateFileA failed with error 25: Inappropriate ioctl for device.\n" + notSerial},
  };
  for (const auto& c : cases) {
    const testsupport::ProgramResult result = RunProgram({server, std::string("-P=") + c.port});
    EXPECT_EQ(result.exitCode, 1) << c.port;
    EXPECT_EQ(result.out, std::string("\nPort: ") + c.port + "\n") << c.port;
    EXPECT_EQ(result.err, "\nCan't open com port.\n" + c.err) << c.port;
  }
  // Nothing started: no channel exists, nor a name of one.
  EXPECT_FALSE(ChannelClient::ChannelExists());
  EXPECT_EQ(RelayFixture::ChannelNamesLeft(), "");
}

// The block's package area as a client sees it.
std::vector<int> StoredPackage() {
  ComConduit channel;
  DataPackage stored = {};
  const bool copied = channel.StartClient(kChannelKey) && channel.GetData(stored);
  channel.Shutdown();
  if (!copied) return {};
  return std::vector<int>(stored.element, stored.element + PackageElementCount(stored.element[1]) + 1);
}

const char kRefusedForAnotherServer[] =
    "StartServer() failed.\nAnother server is running on this channel.\n";

struct SecondServerCase {
  const char* name;
  bool samePort;  // the first server's port; otherwise a terminal of its own
};
void PrintTo(const SecondServerCase& c, std::ostream* os) { *os << c.name; }

class SecondServer : public ::testing::TestWithParam<SecondServerCase> {};

// Refused before it touches any port (so the same port gives this answer
// too, not the port's), and the first server's channel and exchanges stay
// as they were.
TEST_P(SecondServer, IsRefusedAndTheFirstOneServesOnUntouched) {
  RelayFixture relay;
  ASSERT_TRUE(relay.Start()) << relay.Error();
  RelayFixture other;
  ASSERT_TRUE(other.StartEmulator()) << other.Error();
  ChannelClient client;
  DataPackage reply = {};
  ASSERT_TRUE(client.Exchange(servertest::Package({17, 1, 5, 23}), reply));
  EXPECT_EQ(reply.element[2], 6);
  ASSERT_TRUE(RelayFixture::ReadySignalPending());
  const std::vector<int> before = StoredPackage();
  ASSERT_EQ(before, (std::vector<int>{0, 1, 6, 0, 0}));

  const std::string port = GetParam().samePort ? relay.TerminalPath() : other.TerminalPath();
  const testsupport::ProgramResult second = RunProgram({RelayFixture::ServerPath(), "-P=" + port});
  EXPECT_EQ(second.exitCode, 1);
  EXPECT_EQ(second.out, "");
  // The running server named by its state record: the process and the port.
  EXPECT_EQ(second.err, kRefusedForAnotherServer + std::string("That server runs as process ") +
                            std::to_string(relay.Server().Pid()) + " on port " +
                            relay.ServerPortPath() + ".\n");

  EXPECT_EQ(StoredPackage(), before);
  EXPECT_TRUE(RelayFixture::ReadySignalPending()) << "the ready signal was taken or reset";
  EXPECT_TRUE(relay.ServerRunning());
  ASSERT_TRUE(client.Exchange(servertest::Package({17, 1, 9, 27}), reply));
  EXPECT_EQ(reply.element[2], 10);
  EXPECT_TRUE(other.Frames().empty());
  EXPECT_TRUE(client.RequestShutdown());
  const testsupport::ProgramResult first = relay.WaitForServerExit(10000);
  EXPECT_EQ(first.exitCode, 0);
  EXPECT_EQ(first.err, "");
  EXPECT_EQ(relay.Frames(), (std::vector<std::vector<int>>{{17, 1, 5, 23}, {17, 1, 9, 27}}));
}

INSTANTIATE_TEST_SUITE_P(ServerStartup, SecondServer,
                         ::testing::Values(SecondServerCase{"OnTheSamePort", true},
                                           SecondServerCase{"OnAnotherPort", false}),
                         [](const ::testing::TestParamInfo<SecondServerCase>& info) {
                           return std::string(info.param.name);
                         });

// Servers started at the same moment on terminals of their own: exactly
// one serves, each other one is refused, and a client reaches the one.
TEST(ServerStartup, OfServersStartedTogetherExactlyOneServes) {
  constexpr int kServers = 3;
  for (int round = 0; round < 3; ++round) {
    RelayFixture terminals[kServers];
    for (RelayFixture& terminal : terminals) ASSERT_TRUE(terminal.StartEmulator()) << terminal.Error();
    testsupport::Program servers[kServers];
    for (int i = 0; i < kServers; ++i) {
      ASSERT_TRUE(servers[i].Start({RelayFixture::ServerPath(), "-P=" + terminals[i].TerminalPath()}));
    }
    int serving = -1, refused = 0;
    std::vector<std::string> refusals;
    for (int i = 0; i < kServers; ++i) {
      // A refused one ends at once; the serving one prints its start-up.
      servers[i].WaitForOutput("\nStartup done.\n", 10000);
      if (servers[i].Running()) {
        EXPECT_EQ(serving, -1) << "round " << round << ": a second one serves too";
        serving = i;
        continue;
      }
      const testsupport::ProgramResult end = servers[i].Wait(1000);
      EXPECT_EQ(end.exitCode, 1) << "round " << round;
      EXPECT_EQ(end.out.find("Startup done."), std::string::npos) << "round " << round;
      refusals.push_back(end.err);
    }
    ASSERT_NE(serving, -1) << "round " << round;
    // The serving one named, or, refused before it wrote its state record,
    // said to be starting.
    const std::string named = std::string(kRefusedForAnotherServer) +
                              "That server runs as process " +
                              std::to_string(servers[serving].Pid()) + " on port " +
                              terminals[serving].TerminalPath() + ".\n";
    const std::string starting = std::string(kRefusedForAnotherServer) +
                                 "Its port and process cannot be told: it is just starting, or "
                                 "keeps no state record (an earlier release).\n";
    for (const std::string& err : refusals) {
      EXPECT_TRUE(err == named || err == starting) << "round " << round << ": " << err;
      if (err == named || err == starting) ++refused;
    }
    EXPECT_EQ(refused, kServers - 1) << "round " << round;
    ChannelClient client;
    DataPackage reply = {};
    ASSERT_TRUE(client.Exchange(servertest::Package({17, 1, 5, 23}), reply)) << "round " << round;
    EXPECT_EQ(reply.element[2], 6);
    EXPECT_EQ(terminals[serving].Frames().size(), 1u) << "round " << round;
    EXPECT_TRUE(client.RequestShutdown());
    EXPECT_EQ(servers[serving].Wait(10000).exitCode, 0) << "round " << round;
  }
}

// A server that finds its port busy while another server takes the channel
// (of two started at the same moment, the one that lost the port) is told
// that a server runs, not that some program holds the port. Staged: this
// test holds the port as the winner does, then takes the channel.
TEST(ServerStartup, APortTakenByAServerStartingAtTheSameMomentIsToldOfTheServer) {
  RelayFixture terminal;
  ASSERT_TRUE(terminal.StartEmulator()) << terminal.Error();
  platform::SerialPort winnersPort;
  ASSERT_TRUE(winnersPort.Open(terminal.TerminalPath().c_str()).ok);
  testsupport::Program late;
  ASSERT_TRUE(late.Start({RelayFixture::ServerPath(), "-P=" + terminal.TerminalPath()}));
  ASSERT_TRUE(late.WaitForOutput("\nPort: ", 10000)) << late.Out() << late.Err();
  ComConduit winner;
  ASSERT_TRUE(winner.StartServer(kChannelKey));
  const testsupport::ProgramResult end = late.Wait(10000);
  EXPECT_EQ(end.exitCode, 1);
  EXPECT_EQ(end.err.rfind(kRefusedForAnotherServer, 0), 0u) << end.err;
  EXPECT_TRUE(winner.Shutdown());
  winnersPort.Close();
}

TEST(ServerStartup, PortHeldByThisProcess) {
  RelayFixture relay;
  ASSERT_TRUE(relay.StartEmulator()) << relay.Error();
  platform::SerialPort holder;
  ASSERT_TRUE(holder.Open(relay.TerminalPath().c_str()).ok);
  const testsupport::ProgramResult held =
      RunProgram({RelayFixture::ServerPath(), "-P=" + relay.TerminalPath()});
  EXPECT_EQ(held.exitCode, 1);
  EXPECT_EQ(held.err,
            "\nCan't open com port.\nCreateFileA failed with error 16: Device or resource busy.\n"
            "Another program holds the port (another server, a terminal program): end it, then "
            "start the server again.\n");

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
