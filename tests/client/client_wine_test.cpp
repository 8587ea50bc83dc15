// The 32-bit client.exe against the 32-bit server.exe under Wine, the server
// on COM3 linked to the emulated controller's pty.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "program.h"
#include "relay_dumps.h"
#include "relay_fixture.h"
#include "server_output.h"

namespace {

using testsupport::ProgramResult;
using testsupport::RelayFixture;

constexpr std::uint32_t kTimeoutMs = 60000;
const std::string kCleanExit = "\nClean exit.\n";

ProgramResult RunClientExe(const std::vector<std::string>& args) {
  std::vector<std::string> argv{VANTRIX_WIN32_CLIENT_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  return RelayFixture::RunUnderWine(argv, kTimeoutMs);
}

TEST(ClientExeUnderWine, PostsToServerExeAndShutsItDown) {
  testsupport::RelayConfig config;
  config.windowsServer = true;
  RelayFixture relay(config);
  ASSERT_TRUE(relay.Start()) << relay.Error();

  const ProgramResult post = RunClientExe({"-S=hello world"});
  EXPECT_EQ(post.exitCode, 0) << post.err;
  EXPECT_EQ(post.out, kCleanExit);
  EXPECT_EQ(post.err, "");
  ASSERT_TRUE(relay.WaitForServerOutput(testsupport::kRelayNotice, kTimeoutMs)) << relay.ServerOut();
  EXPECT_EQ(testsupport::FirstDumpNumbers(relay.ServerOut(), testsupport::Dump::Request),
            clienttest::HelloWorldDump());

  const ProgramResult stop = RunClientExe({"-X"});
  EXPECT_EQ(stop.exitCode, 0) << stop.err;
  EXPECT_EQ(stop.out, kCleanExit);
  EXPECT_EQ(stop.err, "");
  const ProgramResult server = relay.WaitForServerExit(kTimeoutMs);
  EXPECT_EQ(server.exitCode, 0) << server.err;
  const size_t requested = server.out.find("\nShutdown requested.\n");
  ASSERT_NE(requested, std::string::npos) << server.out;
  EXPECT_EQ(server.out.substr(requested), "\nShutdown requested.\n\nClean exit.\n");
  EXPECT_EQ(server.err, "");
}

struct ServerlessCase {
  const char* name;
  std::vector<std::string> args;
  // The whole standard output; kProgramName stands for the name the client
  // gives itself, which is Wine's to choose.
  std::string out;
  std::string err;
};

const std::string kProgramName = "<program>";

void PrintTo(const ServerlessCase& c, std::ostream* os) { *os << c.name; }

// The output is the expected text with any one line of text in place of
// kProgramName.
bool MatchesOutput(const std::string& out, const std::string& expected) {
  const size_t at = expected.find(kProgramName);
  if (at == std::string::npos) return out == expected;
  const std::string before = expected.substr(0, at);
  const std::string after = expected.substr(at + kProgramName.size());
  if (out.size() < before.size() + after.size()) return false;
  if (out.compare(0, before.size(), before) != 0) return false;
  if (out.compare(out.size() - after.size(), after.size(), after) != 0) return false;
  const std::string name = out.substr(before.size(), out.size() - before.size() - after.size());
  return !name.empty() && name.find('\n') == std::string::npos;
}

class ClientExeWithoutServer : public ::testing::TestWithParam<ServerlessCase> {};

TEST_P(ClientExeWithoutServer, FailsWithItsMessage) {
  const ServerlessCase& c = GetParam();
  const ProgramResult run = RunClientExe(c.args);
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_TRUE(MatchesOutput(run.out, c.out)) << "standard output:\n" << run.out;
  EXPECT_EQ(run.err, c.err);
}

INSTANTIATE_TEST_SUITE_P(
    Wine, ClientExeWithoutServer,
    ::testing::Values(
        ServerlessCase{"Usage",
                       {"-Q"},
                       "\nUsage: " + kProgramName +
                           " <options>\n\n  -S=<message> Send message, ex -S=\"hello world\".\n"
                           "  -X           Shutdown server.\n\n\n",
                       ""},
        ServerlessCase{"TooLong", {"-S=" + std::string(131, 'w')}, "", "\nToo long message.\n"},
        ServerlessCase{"NoServer", {"-S=hello world"}, "", "StartClient() failed.\n"},
        ServerlessCase{"NoServerLongOptions", {"--send", "hello world"}, "",
                       "StartClient() failed.\n"},
        ServerlessCase{"NoServerShutdown", {"--shutdown"}, "", "StartClient() failed.\n"}),
    [](const ::testing::TestParamInfo<ServerlessCase>& info) { return info.param.name; });

// MinGW's getopt_long reads the long options as glibc's does: a misspelt
// one is named and nothing is posted; --help and --version end with 0.
TEST(ClientExeUnderWine, NamesAnUnknownOptionAndAnswersHelpAndVersion) {
  const ProgramResult unknown = RunClientExe({"--shutdwn"});
  EXPECT_EQ(unknown.exitCode, 1);
  EXPECT_EQ(unknown.out, "");
  EXPECT_NE(unknown.err.find(": unknown option '--shutdwn'\nTry '"), std::string::npos)
      << unknown.err;
  const ProgramResult noValue = RunClientExe({"--send"});
  EXPECT_EQ(noValue.exitCode, 1);
  EXPECT_NE(noValue.err.find(": option '--send' needs a value\n"), std::string::npos)
      << noValue.err;
  const ProgramResult version = RunClientExe({"--version"});
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_EQ(version.out, "vantrix client " VANTRIX_TEST_RELEASE "\n");
  const ProgramResult help = RunClientExe({"--help"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_NE(help.out.find("-X, --shutdown"), std::string::npos) << help.out;
}

}  // namespace
