// The 32-bit server.exe under Wine, on COM3 linked to the emulator's pty,
// with relay_probe.exe as its client.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>

#include "relay_fixture.h"
#include "server_helpers.h"
#include "status_lines.h"

namespace {

using servertest::kNotice;
using servertest::kShutdownLines;
using servertest::ReplyDump;
using servertest::RequestDump;
using servertest::StartupLines;
using testsupport::RelayConfig;
using testsupport::RelayFixture;
using Frames = std::vector<std::vector<int>>;

std::string Probe() {
  const char* probe = std::getenv("VANTRIX_RELAY_PROBE");
  return probe ? probe : "";
}

class Wine : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("WINEPREFIX") || Probe().empty()) {
      GTEST_SKIP() << "needs WINEPREFIX, VANTRIX_WINE_RUN and VANTRIX_RELAY_PROBE";
    }
    ASSERT_TRUE(std::filesystem::exists(RelayFixture::WindowsServerPath()))
        << RelayFixture::WindowsServerPath();
    ASSERT_TRUE(std::filesystem::exists(Probe())) << Probe();
  }
  testsupport::ProgramResult RunProbe(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), Probe());
    return RelayFixture::RunUnderWine(arguments);
  }
};

TEST_F(Wine, ServerRelaysShortAndLongExchangesAndShutsDownCleanly) {
  RelayConfig config;
  config.windowsServer = true;
  // The first request finds the device silent: the 50 ms read time-out ends
  // the read with nothing, the server prints the notice and stores the
  // empty package.
  config.emulatorOptions = {"--long-answer", "7,9,1,2", "--silent", "--fault-frames", "1"};
  RelayFixture relay(config);
  ASSERT_TRUE(relay.Start()) << relay.Error();
  EXPECT_EQ(relay.ServerOut(), StartupLines("COM3"));

  testsupport::ProgramResult silent = RunProbe({"exchange", "17,1,5,23"});
  EXPECT_EQ(silent.exitCode, 0) << silent.err;
  EXPECT_EQ(silent.out, "0 0 0\n");
  testsupport::ProgramResult shortReply = RunProbe({"exchange", "17,1,5,23"});
  EXPECT_EQ(shortReply.exitCode, 0) << shortReply.err;
  EXPECT_EQ(shortReply.out, "0 1 6 0\n");
  testsupport::ProgramResult longReply = RunProbe({"exchange", "18,2,200,100,64"});
  EXPECT_EQ(longReply.exitCode, 0) << longReply.err;
  EXPECT_EQ(longReply.out, "0 6 7 9 2 1 2 14 3\n");
  EXPECT_TRUE(relay.WaitForFrames(3, 5000));
  EXPECT_EQ(relay.Frames(),
            (Frames{{17, 1, 5, 23}, {17, 1, 5, 23}, {18, 2, 200, 100, 64}}));

  testsupport::ProgramResult shutdown = RunProbe({"shutdown"});
  EXPECT_EQ(shutdown.exitCode, 0) << shutdown.err;
  const testsupport::ProgramResult end = relay.WaitForServerExit(30000);
  EXPECT_EQ(end.exitCode, 0);
  EXPECT_EQ(end.out, StartupLines("COM3") + RequestDump(1, {17, 1, 5, 23}) + kNotice +
                         "Cause: no answer within 50 ms of the request (--answer-ms), nor within "
                         "the late bound (1000 ms): the controller is silent.\n\n" +
                         RequestDump(2, {17, 1, 5, 23}) + ReplyDump(2, {6}) +
                         RequestDump(3, {18, 2, 200, 100, 64}) +
                         ReplyDump(3, {7, 9, 2, 1, 2, 14}) + kShutdownLines);
  EXPECT_EQ(end.err, "");
}

// A second server.exe while the first serves, on its COM3 or on COM4 of
// another terminal: refused before it opens a port, exit code 1, and the
// first one's block, ready signal and exchanges stay as they were.
TEST_F(Wine, SecondServerIsRefusedAndTheFirstOneServesOnUntouched) {
  RelayConfig config;
  config.windowsServer = true;
  RelayFixture relay(config);
  ASSERT_TRUE(relay.Start()) << relay.Error();
  RelayFixture other;
  ASSERT_TRUE(other.StartEmulator()) << other.Error();
  const std::string otherLink = RelayFixture::WinePortLink("com4");
  std::error_code ignored;
  std::filesystem::remove(otherLink, ignored);
  std::filesystem::create_symlink(other.TerminalPath(), otherLink);

  testsupport::ProgramResult first = RunProbe({"exchange", "17,1,5,23"});
  EXPECT_EQ(first.out, "0 1 6 0\n") << first.err;
  for (const char* port : {"-Pcom3", "-Pcom4"}) {
    const testsupport::ProgramResult second =
        RelayFixture::RunUnderWine({RelayFixture::WindowsServerPath(), port});
    EXPECT_EQ(second.exitCode, 1) << port;
    EXPECT_EQ(second.out, "") << port;
    // The first one named by its state record: its process (Wine's own
    // number) and COM3.
    EXPECT_TRUE(testsupport::IsNumberBetween(second.err,
                                             "StartServer() failed.\nAnother server is running "
                                             "on this channel.\nThat server runs as process ",
                                             " on port COM3.\n"))
        << port << ": " << second.err;
    // The block as the first server left it, and its ready signal there.
    const testsupport::ProgramResult kept = RunProbe({"fetch"});
    EXPECT_EQ(kept.exitCode, 0) << port << kept.err;
    EXPECT_EQ(kept.out, "0 1 6 0\n") << port;
  }
  testsupport::ProgramResult again = RunProbe({"exchange", "17,1,9,27"});
  EXPECT_EQ(again.out, "0 1 10 0\n") << again.err;
  std::filesystem::remove(otherLink, ignored);
  EXPECT_TRUE(other.Frames().empty());

  EXPECT_EQ(RunProbe({"shutdown"}).exitCode, 0);
  const testsupport::ProgramResult end = relay.WaitForServerExit(30000);
  EXPECT_EQ(end.exitCode, 0);
  EXPECT_EQ(end.err, "");
  EXPECT_EQ(relay.Frames(), (Frames{{17, 1, 5, 23}, {17, 1, 9, 27}}));
}

TEST_F(Wine, PortThatIsNotLinkedCannotBeOpened) {
  const std::string link = RelayFixture::WinePortLink("com7");
  std::error_code ignored;
  std::filesystem::remove(link, ignored);
  const testsupport::ProgramResult result =
      RelayFixture::RunUnderWine({RelayFixture::WindowsServerPath(), "-Pcom7"});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.out, "\nPort: COM7\n");
  EXPECT_EQ(result.err,
            "\nCan't open com port.\nCreateFileA failed with error 2: File not found.\n"
            "No port of that name is here: check the name, and that the device is plugged in.\n");
}

// COM10 and above open through their \\.\COMn form: COM12 and COM256
// serve as COM3 does. A device path is no Windows port name.
TEST_F(Wine, PortsAboveComNineServe) {
  for (const char* port : {"com12", "COM256"}) {
    RelayConfig config;
    config.windowsServer = true;
    config.windowsPort = port;
    RelayFixture relay(config);
    ASSERT_TRUE(relay.Start()) << port << ": " << relay.Error();
    std::string name = port;
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(relay.ServerOut(), StartupLines(name));
    const testsupport::ProgramResult reply = RunProbe({"exchange", "17,1,5,23"});
    EXPECT_EQ(reply.out, "0 1 6 0\n") << port << reply.err;
    EXPECT_EQ(RunProbe({"shutdown"}).exitCode, 0);
    EXPECT_EQ(relay.WaitForServerExit(30000).exitCode, 0) << port;
    std::error_code ignored;
    std::filesystem::remove(RelayFixture::WinePortLink(port), ignored);
  }
  const testsupport::ProgramResult path =
      RelayFixture::RunUnderWine({RelayFixture::WindowsServerPath(), "-P=ttyUSB0"});
  EXPECT_EQ(path.exitCode, 1);
  // Wine gives argument 0 in its Windows form; the usage's line to the
  // help follows the refusal.
  const std::string refusal = "server.exe: 'ttyUSB0' names no port: give COM1 to COM256\nTry '";
  const std::string pointer = "server.exe --help' for more information.\n";
  const std::size_t at = path.err.find(refusal);
  ASSERT_NE(at, std::string::npos) << path.err;
  ASSERT_GE(path.err.size(), pointer.size()) << path.err;
  EXPECT_EQ(path.err.substr(path.err.size() - pointer.size()), pointer) << path.err;
  EXPECT_EQ(path.err.find('\n', at + refusal.size()), path.err.size() - 1) << path.err;
}

}  // namespace
