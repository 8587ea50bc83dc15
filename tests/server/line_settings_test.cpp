// The serial line as the server leaves it, read back from the device's side
// of the pty (the emulator's --line-report): 115200 baud, 8 data bits, no
// parity, one stop bit, no RTS/CTS, no XON/XOFF, raw. The emulator starts
// the line far from that (--foreign-line), so a setting the server leaves
// alone shows as well as a wrong one. Natively, and with server.exe under
// Wine on COM3 linked to the pty.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "line_report.h"
#include "relay_fixture.h"
#include "server_helpers.h"

namespace {

using servertest::ChannelClient;
using servertest::Package;
using servertest::StoredElements;
using testsupport::LastReportLine;
using testsupport::LineMismatches;
using testsupport::RelayConfig;
using testsupport::RelayFixture;

RelayConfig ReportingRelay(const std::string& report, bool windowsServer) {
  RelayConfig config;
  config.emulatorOptions = {"--foreign-line", "--line-report", report};
  config.windowsServer = windowsServer;
  return config;
}

TEST(LineSettings, NativeServerLeavesTheLineAt115200EightNoneOneRaw) {
  const std::string report =
      (std::filesystem::temp_directory_path() / ("line-report-" + std::to_string(getpid()))).string();
  RelayFixture relay(ReportingRelay(report, false));
  ASSERT_TRUE(relay.Start()) << relay.Error() << relay.ServerErr();
  ChannelClient client;
  DataPackage reply = {};
  ASSERT_TRUE(client.Exchange(Package({17, 1, 5, 23}), reply));
  EXPECT_EQ(StoredElements(reply), (std::vector<int>{0, 1, 6, 0}));
  const std::string line = LastReportLine(report);
  std::filesystem::remove(report);
  ASSERT_FALSE(line.empty()) << "the emulator reported no line settings";
  EXPECT_EQ(LineMismatches(line), "") << line;
}

std::string Probe() {
  const char* probe = std::getenv("VANTRIX_RELAY_PROBE");
  return probe ? probe : "";
}

TEST(WineLineSettings, ServerExeLeavesTheLineAt115200EightNoneOneRaw) {
  if (!std::getenv("WINEPREFIX") || Probe().empty()) {
    GTEST_SKIP() << "needs WINEPREFIX, VANTRIX_WINE_RUN and VANTRIX_RELAY_PROBE";
  }
  const std::string report =
      (std::filesystem::temp_directory_path() / ("line-report-wine-" + std::to_string(getpid()))).string();
  RelayFixture relay(ReportingRelay(report, true));
  ASSERT_TRUE(relay.Start()) << relay.Error() << relay.ServerErr();
  const testsupport::ProgramResult exchange =
      RelayFixture::RunUnderWine({Probe(), "exchange", "17,1,5,23"});
  EXPECT_EQ(exchange.out, "0 1 6 0\n") << exchange.err;
  const std::string line = LastReportLine(report);
  std::filesystem::remove(report);
  ASSERT_FALSE(line.empty()) << "the emulator reported no line settings";
  EXPECT_EQ(LineMismatches(line), "") << line;
}

}  // namespace
