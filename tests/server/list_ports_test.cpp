// server --list-ports, the real program: on this machine, and under Wine
// (server.exe) with ports registered as Wine registers them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "relay_fixture.h"

namespace {

namespace fs = std::filesystem;
using testsupport::RelayFixture;
using testsupport::RunProgram;

// Whatever this machine has: exit 0, nothing on standard error, and either
// the line that says there is none or one line a device that is there.
void ExpectAPortList(const testsupport::ProgramResult& run, const std::string& prefix) {
  EXPECT_EQ(run.exitCode, 0) << run.err;
  ASSERT_FALSE(run.out.empty());
  ASSERT_EQ(run.out.back(), '\n') << run.out;
  if (run.out == "No serial ports found on this machine.\n") return;
  std::size_t start = 0;
  for (std::size_t end; (end = run.out.find('\n', start)) != std::string::npos; start = end + 1) {
    const std::string line = run.out.substr(start, end - start);
    EXPECT_EQ(line.rfind(prefix, 0), 0u) << line;
    if (prefix == "/dev/") {
      EXPECT_TRUE(fs::exists(line.substr(0, line.find(':')))) << line;
    }
  }
}

TEST(ServerProgram, ListsThePortsOfThisMachine) {
  RelayFixture::RetireChannelNames();
  const std::string server = RelayFixture::ServerPath();
  for (const std::vector<std::string>& argv :
       {std::vector<std::string>{server, "--list-ports"}, {server, "-Pcom3", "--list-ports"}}) {
    const testsupport::ProgramResult run = RunProgram(argv, 10000);
    EXPECT_EQ(run.err, "");
    ExpectAPortList(run, "/dev/");
  }
}

// server.exe under Wine reads the key Wine fills from its dosdevices (those
// there when the prefix started), with two ports the test registers beside
// them: every port Wine's own reg.exe shows, one a line, in the order of
// their numbers.
const char kSerialComm[] = "HKLM\\HARDWARE\\DEVICEMAP\\SERIALCOMM";

testsupport::ProgramResult Reg(const std::vector<std::string>& arguments) {
  std::vector<std::string> argv = {"reg"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return RelayFixture::RunUnderWine(argv);
}

class WineRegisteredPorts : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("WINEPREFIX")) GTEST_SKIP() << "SKIPPED: needs WINEPREFIX and VANTRIX_WINE_RUN";
    for (const auto& [device, port] : kAdded) {
      ASSERT_EQ(Reg({"add", kSerialComm, "/v", device, "/t", "REG_SZ", "/d", port, "/f"}).exitCode,
                0);
    }
  }
  void TearDown() override {
    if (!std::getenv("WINEPREFIX")) return;
    for (const auto& [device, port] : kAdded) Reg({"delete", kSerialComm, "/v", device, "/f"});
  }
  const std::vector<std::pair<std::string, std::string>> kAdded = {
      {"\\Device\\VantrixTest10", "COM10"}, {"\\Device\\VantrixTest2", "COM2"}};
};

TEST_F(WineRegisteredPorts, AreListedWithTheirDeviceNamesInTheOrderOfTheirNumbers) {
  // "    \Device\Serial0    REG_SZ    COM1" a value.
  const testsupport::ProgramResult query = Reg({"query", kSerialComm});
  ASSERT_EQ(query.exitCode, 0) << query.err;
  std::vector<std::string> registered;
  std::size_t start = 0;
  for (std::size_t end; (end = query.out.find('\n', start)) != std::string::npos; start = end + 1) {
    const std::string line = query.out.substr(start, end - start);
    const std::size_t type = line.find("    REG_SZ    ");
    if (type == std::string::npos) continue;
    const std::size_t name = line.find_first_not_of(' ');
    registered.push_back(line.substr(type + 14) + ": " + line.substr(name, type - name) + "\n");
  }
  ASSERT_GE(registered.size(), 2u) << query.out;

  const testsupport::ProgramResult run =
      RelayFixture::RunUnderWine({RelayFixture::WindowsServerPath(), "--list-ports"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.err, "");
  for (const std::string& line : registered) {
    EXPECT_NE(run.out.find(line), std::string::npos) << line << "missing from:\n" << run.out;
  }
  EXPECT_EQ(static_cast<std::size_t>(std::count(run.out.begin(), run.out.end(), '\n')),
            registered.size())
      << run.out;
  const std::size_t second = run.out.find("COM2: \\Device\\VantrixTest2\n");
  const std::size_t tenth = run.out.find("COM10: \\Device\\VantrixTest10\n");
  ASSERT_NE(second, std::string::npos) << run.out;
  EXPECT_LT(second, tenth) << run.out;
}

}  // namespace
