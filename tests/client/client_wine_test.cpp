// The 32-bit client.exe against the 32-bit server.exe under Wine, the server
// on COM3 linked to the emulated controller's pty.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "program.h"
#include "relay_dumps.h"
#include "relay_fixture.h"
#include "server_output.h"
#include "status_lines.h"

namespace {

using testsupport::ProgramResult;
using testsupport::RelayFixture;

// Bounds each client run and each wait for the server separately, not the test as a whole.
constexpr std::uint32_t kTimeoutMs = 60000;
const std::string kCleanExit = "\nClean exit.\n";

// Needs no RelayFixture object, since RunUnderWine is called on the class; the tests without a
// server use it in the same way.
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
  // The client ends once its request is posted and does not wait for the server's work. The
  // server's output must therefore be awaited before the dump is read from it.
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
  // Must stop the test here, because substr throws when it is given npos.
  ASSERT_NE(requested, std::string::npos) << server.out;
  // Compares everything from the shutdown line to the end, so any further output in between or
  // afterwards fails the test.
  EXPECT_EQ(server.out.substr(requested), "\nShutdown requested.\n\nClean exit.\n");
  EXPECT_EQ(server.err, "");
}

// client.exe reads server.exe's state record: its process (Wine's own
// number), COM3, the release and what it relayed; and the look leaves the
// next exchange as it would be.
TEST(ClientExeUnderWine, StatusTellsServerExeProcessPortAndExchanges) {
  testsupport::RelayConfig config;
  config.windowsServer = true;
  RelayFixture relay(config);
  ASSERT_TRUE(relay.Start()) << relay.Error();

  // A message that spells a short request: the controller answers it.
  ASSERT_EQ(RunClientExe({"-S=\x11\x01" "AS"}).exitCode, 0);
  ASSERT_TRUE(relay.WaitForServerOutput(std::string(clienttest::kReplyHeading) + "[66]",
                                        kTimeoutMs))
      << relay.ServerOut();
  ASSERT_EQ(RunClientExe({"-S=hello world"}).exitCode, 0);
  ASSERT_TRUE(relay.WaitForServerOutput(testsupport::kRelayNotice, kTimeoutMs));
  const ProgramResult status = RunClientExe({"--status"});
  EXPECT_EQ(status.exitCode, 0) << status.err;
  EXPECT_EQ(status.err, "");
  const testsupport::StatusLines lines = testsupport::ReadStatusLines(status.out);
  EXPECT_EQ(lines.heading, "A server is running on this channel.");
  EXPECT_TRUE(lines.wellFormed) << status.out;
  auto field = [&lines](const char* label) {
    const auto found = lines.fields.find(label);
    return found == lines.fields.end() ? std::string("<missing>") : found->second;
  };
  EXPECT_TRUE(testsupport::IsNumberBetween(field("Process"), "", "")) << field("Process");
  EXPECT_EQ(field("Port"), "COM3 (open)");
  EXPECT_EQ(field("Release"), VANTRIX_TEST_RELEASE);
  EXPECT_EQ(field("Late bound"), "1000 ms");
  EXPECT_EQ(field("Wait"), "50 ms for an answer");
  EXPECT_EQ(field("Line"), "115200 baud, 8N1");
  EXPECT_EQ(testsupport::RelayedCount(lines), 2) << status.out;
  EXPECT_EQ(field("Broken"), "1 (not for the controller 1)");
  const std::string error = field("Last error");
  EXPECT_TRUE(testsupport::IsStatusTime(error.substr(0, 19))) << error;
  EXPECT_EQ(error.substr(19), ": the request's command is not 17 or 18, so it was not sent to "
                              "the controller.");

  // server.exe looked at the channel within its slice.
  const std::string live = field("Live");
  const std::string looked = "yes, last looked ";
  EXPECT_EQ(live.rfind(looked, 0), 0u) << live;
  EXPECT_LE(std::atol(live.c_str() + std::min(live.size(), looked.size())), 1500) << live;

  ASSERT_EQ(RunClientExe({"-S=\x11\x01" "BT"}).exitCode, 0);
  ASSERT_TRUE(relay.WaitForServerOutput(std::string(clienttest::kReplyHeading) + "[67]",
                                        kTimeoutMs))
      << relay.ServerOut();
  EXPECT_EQ(RunClientExe({"-X"}).exitCode, 0);
  EXPECT_EQ(relay.WaitForServerExit(kTimeoutMs).exitCode, 0);
  EXPECT_EQ(relay.Frames(), (std::vector<std::vector<int>>{{17, 1, 65, 83}, {17, 1, 66, 84}}));
}

// `signalNumber` to server.exe: Wine runs it as a process of its own, not
// the one the fixture started (start.exe) nor a child of it, yet in this
// suite's process group.
int SignalServerExe(int signalNumber) {
  int signalled = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    std::getline(stat, line);
    const std::size_t close = line.rfind(')');
    if (close == std::string::npos || close + 2 > line.size()) continue;
    std::istringstream rest(line.substr(close + 2));
    char state = 0;
    pid_t parent = 0, group = 0;
    rest >> state >> parent >> group;
    if (group != getpgrp()) continue;
    std::ifstream cmdline(entry.path() / "cmdline");
    std::string command;
    std::getline(cmdline, command, '\0');
    if (command.find("\\server.exe") == std::string::npos) continue;
    if (kill(static_cast<pid_t>(std::stol(name)), signalNumber) == 0) ++signalled;
  }
  return signalled;
}

// server.exe stopped (SIGSTOP to its process under Wine): client.exe tells
// it from a live one by how long ago it last looked at the channel, and
// sees it live again once it runs on.
TEST(ClientExeUnderWine, StatusTellsAStoppedServerExeFromALiveOne) {
  testsupport::RelayConfig config;
  config.windowsServer = true;
  RelayFixture relay(config);
  ASSERT_TRUE(relay.Start()) << relay.Error();
  auto live = [] {
    const testsupport::StatusLines lines =
        testsupport::ReadStatusLines(RunClientExe({"--status"}).out);
    const auto found = lines.fields.find("Live");
    return found == lines.fields.end() ? std::string("<missing>") : found->second;
  };
  const int stoppedProcesses = SignalServerExe(SIGSTOP);
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  const std::string stopped = live();
  SignalServerExe(SIGCONT);
  ASSERT_EQ(stoppedProcesses, 1);
  const std::string looked = "no, last looked ";
  EXPECT_EQ(stopped.rfind(looked, 0), 0u) << stopped;
  EXPECT_GE(std::atol(stopped.c_str() + std::min(stopped.size(), looked.size())), 2500) << stopped;
  EXPECT_NE(stopped.find(" ms ago: the server is stopped or hung; restart it"), std::string::npos)
      << stopped;
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  const std::string again = live();
  EXPECT_EQ(again.rfind("yes, last looked ", 0), 0u) << again;
  EXPECT_EQ(RunClientExe({"-X"}).exitCode, 0);
  EXPECT_EQ(relay.WaitForServerExit(kTimeoutMs).exitCode, 0);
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

// GoogleTest prints a failing case through this, by its name.
void PrintTo(const ServerlessCase& c, std::ostream* os) { *os << c.name; }

// The output is the expected text with any one line of text in place of
// kProgramName.
bool MatchesOutput(const std::string& out, const std::string& expected) {
  // Splits the expected text at the placeholder and checks the output from both ends; whatever
  // lies between must be the name. Without a placeholder the texts must be equal.
  const size_t at = expected.find(kProgramName);
  if (at == std::string::npos) return out == expected;
  const std::string before = expected.substr(0, at);
  const std::string after = expected.substr(at + kProgramName.size());
  // Guards the subtractions below against wrapping around, and keeps the start and the end from
  // matching the same characters.
  if (out.size() < before.size() + after.size()) return false;
  if (out.compare(0, before.size(), before) != 0) return false;
  if (out.compare(out.size() - after.size(), after.size(), after) != 0) return false;
  const std::string name = out.substr(before.size(), out.size() - before.size() - after.size());
  // Refusing a line break keeps extra lines of output from passing as part of the name.
  return !name.empty() && name.find('\n') == std::string::npos;
}

class ClientExeWithoutServer : public ::testing::TestWithParam<ServerlessCase> {};

TEST_P(ClientExeWithoutServer, FailsWithItsMessage) {
  const ServerlessCase& c = GetParam();
  const ProgramResult run = RunClientExe(c.args);
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_TRUE(MatchesOutput(run.out, c.out)) << "standard output:\n" << run.out;
  EXPECT_TRUE(MatchesOutput(run.err, c.err)) << "standard error:\n" << run.err;
}

INSTANTIATE_TEST_SUITE_P(
    Wine, ClientExeWithoutServer,
    ::testing::Values(
        ServerlessCase{"Usage",
                       {"-Q"},
                       "\nUsage: " + kProgramName +
                           " <options>\n\n  -S=<message> Send message, ex -S=\"hello world\".\n"
                           "  -X           Shutdown server.\n\n\n",
                       "Try '" + kProgramName + " --help' for more information.\n"},
        ServerlessCase{"TooLong", {"-S=" + std::string(131, 'w')}, "", "\nToo long message.\n"},
        ServerlessCase{"NoServer", {"-S=hello world"}, "", "StartClient() failed.\n"},
        ServerlessCase{"NoServerLongOptions", {"--send", "hello world"}, "",
                       "StartClient() failed.\n"},
        ServerlessCase{"NoServerShutdown", {"--shutdown"}, "", "StartClient() failed.\n"},
        ServerlessCase{"NoServerStatus", {"--status"}, "No server is running on this channel.\n",
                       ""}),
    [](const ::testing::TestParamInfo<ServerlessCase>& info) { return info.param.name; });

// MinGW's getopt_long reads the long options as glibc's does: a misspelt
// one is named and nothing is posted; --help and --version end with 0.
TEST(ClientExeUnderWine, NamesAnUnknownOptionAndAnswersHelpAndVersion) {
  const ProgramResult unknown = RunClientExe({"--shutdwn"});
  EXPECT_EQ(unknown.exitCode, 1);
  EXPECT_EQ(unknown.out, "");
  // The search starts at the colon because the program's name stands before it, and under Wine
  // that name is not known in advance.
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

// server.exe --baud=9600 on a paced line: the exchange is answered, and
// client.exe tells the wait that follows the rate and the rate the DCB
// took, read back.
TEST(ClientExeUnderWine, StatusTellsTheWaitAndTheRateOfServerExe) {
  testsupport::RelayConfig config;
  config.windowsServer = true;
  config.emulatorOptions = {"--pace", "--baud", "9600"};
  config.serverOptions = {"--baud=9600"};
  RelayFixture relay(config);
  ASSERT_TRUE(relay.Start()) << relay.Error();
  EXPECT_NE(relay.ServerOut().find("\nBaud rate: 9600\n"), std::string::npos) << relay.ServerOut();

  ASSERT_EQ(RunClientExe({"-S=\x11\x01" "AS"}).exitCode, 0);
  ASSERT_TRUE(relay.WaitForServerOutput(std::string(clienttest::kReplyHeading) + "[66]",
                                        kTimeoutMs))
      << relay.ServerOut();
  const ProgramResult status = RunClientExe({"--status"});
  EXPECT_EQ(status.exitCode, 0) << status.err;
  const testsupport::StatusLines lines = testsupport::ReadStatusLines(status.out);
  EXPECT_TRUE(lines.wellFormed) << status.out;
  auto field = [&lines](const char* label) {
    const auto found = lines.fields.find(label);
    return found == lines.fields.end() ? std::string("<missing>") : found->second;
  };
  EXPECT_EQ(field("Late bound"), "1000 ms");
  EXPECT_EQ(field("Wait"), "190 ms for an answer");
  EXPECT_EQ(field("Line"), "9600 baud, 8N1");
  EXPECT_EQ(testsupport::RelayedCount(lines), 1) << status.out;
  EXPECT_EQ(RunClientExe({"-X"}).exitCode, 0);
  EXPECT_EQ(relay.WaitForServerExit(kTimeoutMs).exitCode, 0);
}

}  // namespace
