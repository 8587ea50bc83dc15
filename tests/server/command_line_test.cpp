// The server's command line: which port each form selects, and what the
// program prints and returns for it.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "relay_fixture.h"
#include "server/command_line.h"
#include "server_helpers.h"

namespace {

using testsupport::RelayFixture;
using testsupport::RunProgram;

struct CommandLineCase {
  std::vector<std::string> arguments;
  const char* port;  // nullptr: the usage text
};

std::string Describe(const std::vector<std::string>& arguments) {
  std::string text;
  for (const std::string& a : arguments) text += "[" + a + "]";
  return text.empty() ? "(none)" : text;
}

const CommandLineCase kCases[] = {
    {{}, nullptr},
    {{"-Pcom3"}, "COM3"},
    {{"-P=com3"}, "COM3"},
    {{"--p=COM3"}, "COM3"},
    {{"P=COM3"}, "COM3"},
    {{"-PCOM7x"}, "COM7"},
    {{"-P=com12"}, "COM1"},  // one character only
    {{"-P==com3"}, nullptr},  // only one '=' is skipped
    {{"-P=Com3"}, nullptr},
    {{"-P=com"}, nullptr},
    {{"-P"}, nullptr},
    {{"-Pcom0"}, nullptr},
    {{"-X"}, nullptr},
    {{"-X", "--", ""}, nullptr},
    {{"-Pcom2", "-Pcom5"}, "COM5"},
    {{"-Pxyz", "-Pcom5"}, nullptr},  // stops at the first bad value
    {{"-Pcom5", "-Pxyz"}, nullptr},
    {{"-X=1", "--", "-Pcom4", "-Q"}, "COM4"},
    {{"-P=COMA"}, "COMA"},
    {{"-P=/dev/pts/7"}, "/dev/pts/7"},  // device paths: POSIX only
    {{"-Pcom3", "-P/dev/x"}, "/dev/x"},
    {{"-P/dev/x", "-Pcom3"}, "COM3"},
    {{"-P/dev/x", "-Pcom0"}, nullptr},
    {{"-Pdev/x"}, nullptr},
};

TEST(ServerCommandLine, SelectsThePortOrAsksForTheUsageText) {
  for (const CommandLineCase& c : kCases) {
    std::vector<const char*> argv = {"server"};
    for (const std::string& a : c.arguments) argv.push_back(a.c_str());
    PortChoice choice;
    const bool chosen =
        ReadCommandLine(static_cast<int>(argv.size()), argv.data(), true, choice);
    if (c.port) {
      EXPECT_TRUE(chosen) << Describe(c.arguments);
      if (chosen) {
        EXPECT_STREQ(choice.Name(), c.port) << Describe(c.arguments);
      }
    } else {
      EXPECT_FALSE(chosen) << Describe(c.arguments);
    }
  }
}

TEST(ServerCommandLine, DevicePathsOnlyWhereThePlatformTakesThem) {
  const char* argv[] = {"server", "-P=/dev/pts/7"};
  PortChoice choice;
  EXPECT_FALSE(ReadCommandLine(2, argv, false, choice));
}

const char kUsage[] =
    "\nUsage: %s <optiona>\n\n  -P=<port>    Selects the COM port, ex: -Pcom1.\n\n\n";

std::string UsageFor(const std::string& program) {
  std::string text = kUsage;
  return text.replace(text.find("%s"), 2, program);
}

// The real program: the usage text on standard output, nothing else, exit
// code 1, and no channel left behind.
TEST(ServerProgram, PrintsTheUsageTextAndEndsWithOne) {
  // Names a server killed earlier on this machine left behind are not this run's.
  RelayFixture::RetireChannelNames();
  const std::string server = RelayFixture::ServerPath();
  for (const CommandLineCase& c : kCases) {
    if (c.port) continue;
    std::vector<std::string> argv = {server};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    const testsupport::ProgramResult result = RunProgram(argv, 10000);
    EXPECT_EQ(result.exitCode, 1) << Describe(c.arguments);
    EXPECT_EQ(result.out, UsageFor(server)) << Describe(c.arguments);
    EXPECT_EQ(result.err, "") << Describe(c.arguments);
  }
  EXPECT_FALSE(servertest::ChannelClient::ChannelExists());
}

// COM9 is /dev/ttyS8, which these machines lack: every form that selects it
// names it in the port line, then fails to open it.
TEST(ServerProgram, NamesTheChosenPortThenFailsToOpenAMissingOne) {
  struct stat info;
  if (stat("/dev/ttyS8", &info) == 0) GTEST_SKIP() << "/dev/ttyS8 exists on this machine";
  RelayFixture::RetireChannelNames();
  const std::vector<std::vector<std::string>> forms = {
      {"-Pcom9"}, {"-P=com9"}, {"--p=COM9"}, {"P=COM9"}, {"-P=com98"}, {"-Pcom2", "-Pcom9"}};
  for (const std::vector<std::string>& arguments : forms) {
    std::vector<std::string> argv = {RelayFixture::ServerPath()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const testsupport::ProgramResult result = RunProgram(argv, 10000);
    EXPECT_EQ(result.exitCode, 1) << Describe(arguments);
    EXPECT_EQ(result.out, "\nPort: COM9\n") << Describe(arguments);
    EXPECT_EQ(result.err, "\nCan't open com port.\n") << Describe(arguments);
  }
  EXPECT_FALSE(servertest::ChannelClient::ChannelExists());
}

}  // namespace
