// The real server ended by SIGINT, SIGTERM or SIGHUP: the ordered shutdown
// runs as after a client's request (without its "Shutdown requested." line),
// the channel's names leave /dev/shm, and an exchange the signal interrupts,
// or a request posted before it, is finished first. With --log, a SIGHUP
// sent by a process reopens the log instead, as logrotate needs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "relay_fixture.h"
#include "server_helpers.h"

#ifndef VANTRIX_CLIENT_PATH
#define VANTRIX_CLIENT_PATH ""
#endif

namespace {

using servertest::ChannelClient;
using servertest::Package;
using servertest::ReplyDump;
using servertest::RequestDump;
using servertest::StartupLines;
using servertest::StoredElements;
using testsupport::ProgramResult;
using testsupport::RelayConfig;
using testsupport::RelayFixture;

constexpr char kSignalledEnd[] = "\nClean exit.\n";

// After the end: no names, and the real client finds no server.
void ExpectChannelGone() {
  EXPECT_EQ(RelayFixture::ChannelNamesLeft(), "");
  const ProgramResult client = testsupport::RunProgram({VANTRIX_CLIENT_PATH, "-X"});
  EXPECT_EQ(client.exitCode, 1);
  EXPECT_EQ(client.err, "StartClient() failed.\n");
}

struct StopSignalCase {
  const char* name;
  int signalNumber;
};

class ServerStopSignal : public ::testing::TestWithParam<StopSignalCase> {};

TEST_P(ServerStopSignal, EndsThroughTheOrderedShutdown) {
  RelayFixture relay;
  ASSERT_TRUE(relay.Start()) << relay.Error();
  ChannelClient client;
  DataPackage reply = {};
  ASSERT_TRUE(client.Exchange(Package({17, 1, 5, 23}), reply));

  relay.Server().Signal(GetParam().signalNumber);
  const ProgramResult end = relay.WaitForServerExit(10000);
  EXPECT_EQ(end.exitCode, 0);
  EXPECT_EQ(end.out, StartupLines(relay.TerminalPath()) + RequestDump(1, {17, 1, 5, 23}) +
                         ReplyDump(1, {6}) + kSignalledEnd);
  EXPECT_EQ(end.err, "");
  ExpectChannelGone();
}

INSTANTIATE_TEST_SUITE_P(Signals, ServerStopSignal,
                         ::testing::Values(StopSignalCase{"Interrupt", SIGINT},
                                           StopSignalCase{"Terminate", SIGTERM},
                                           StopSignalCase{"HangUp", SIGHUP}),
                         [](const auto& info) { return std::string(info.param.name); });

// A request posted while the server could not yet take it (stopped): the
// signal that comes with it ends the run only after the request's exchange.
TEST(ServerStopSignalTiming, RequestPostedBeforeTheSignalIsRelayedFirst) {
  RelayFixture relay;
  ASSERT_TRUE(relay.Start()) << relay.Error();
  ComConduit watcher;  // keeps the block readable after the server is gone
  ASSERT_TRUE(watcher.StartClient(kChannelKey));

  relay.Server().Signal(SIGSTOP);
  ChannelClient client;
  ASSERT_TRUE(client.Post(Package({17, 1, 5, 23})));
  relay.Server().Signal(SIGTERM);
  relay.Server().Signal(SIGCONT);

  const ProgramResult end = relay.WaitForServerExit(10000);
  EXPECT_EQ(end.exitCode, 0);
  EXPECT_EQ(end.out, StartupLines(relay.TerminalPath()) + RequestDump(1, {17, 1, 5, 23}) +
                         ReplyDump(1, {6}) + kSignalledEnd);
  DataPackage stored = {};
  ASSERT_TRUE(watcher.GetData(stored));
  EXPECT_EQ(StoredElements(stored), (std::vector<int>{0, 1, 6, 0}));
  watcher.Shutdown();
  ExpectChannelGone();
}

// The signal lands while the server waits for the device's late answer:
// the server is held (SIGSTOP) once the device has the frame and before the
// reply's ready signal, so the signal is handled inside the exchange. It is
// held well past the answer's delay, so the answer is on the line when it
// goes on, and is still read. A server that finished before it was held is
// let go and tried with the next request; every request is the same, so an
// answer that came too late for its own request is still the right one.
TEST(ServerStopSignalTiming, SignalInsideAnExchangeEndsItAfterTheReplyIsStored) {
  RelayConfig config;
  config.emulatorOptions = {"--delay-ms", "20"};
  RelayFixture relay(config);
  ASSERT_TRUE(relay.Start()) << relay.Error();
  ComConduit watcher;
  ASSERT_TRUE(watcher.StartClient(kChannelKey));
  ChannelClient client;

  constexpr int kAttempts = 20;
  constexpr auto kHold = std::chrono::milliseconds(300);
  int caught = 0;  // the attempt held inside its exchange, from 1
  for (int attempt = 1; attempt <= kAttempts && !caught; ++attempt) {
    ASSERT_TRUE(client.Post(Package({17, 1, 5, 23})));
    ASSERT_TRUE(relay.WaitForFrames(static_cast<std::size_t>(attempt), 10000));
    relay.Server().Signal(SIGSTOP);
    if (!RelayFixture::ReadySignalPending()) {
      caught = attempt;
      relay.Server().Signal(SIGTERM);
      std::this_thread::sleep_for(kHold);
    }
    relay.Server().Signal(SIGCONT);
    if (!caught) {
      DataPackage reply = {};
      ASSERT_TRUE(client.AwaitReply(reply));
    }
  }
  ASSERT_NE(caught, 0) << "every exchange had ended before the server was held";

  const ProgramResult end = relay.WaitForServerExit(10000);
  EXPECT_EQ(end.exitCode, 0);
  const std::string last = ReplyDump(caught, {6}) + kSignalledEnd;
  ASSERT_GE(end.out.size(), last.size());
  EXPECT_EQ(end.out.substr(end.out.size() - last.size()), last) << end.out;
  EXPECT_EQ(end.err, "");
  DataPackage stored = {};
  ASSERT_TRUE(watcher.GetData(stored));
  EXPECT_EQ(StoredElements(stored), (std::vector<int>{0, 1, 6, 0}));
  watcher.Shutdown();
  ExpectChannelGone();
}

// A scratch folder of the test's own, removed with it.
class ScratchFolder {
 public:
  ScratchFolder() {
    std::string pattern = std::filesystem::temp_directory_path().string() + "/vantrix-log-XXXXXX";
    if (mkdtemp(&pattern[0])) path_ = pattern;
  }
  ~ScratchFolder() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

std::string FileText(const std::string& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// One exchange, and its reply dump on the server's output.
void ExchangeAndSeeItsDump(RelayFixture& relay, ChannelClient& client, int iteration) {
  DataPackage reply = {};
  ASSERT_TRUE(client.Exchange(Package({17, 1, 5, 23}), reply));
  ASSERT_TRUE(relay.WaitForServerOutput(ReplyDump(iteration, {6}), 5000)) << relay.ServerOut();
}

// The log moved away as logrotate moves it, then SIGHUP: the lines up to the
// signal stay in the moved file, the later ones go to a new file of the
// log's name, and the server goes on serving until it is stopped.
TEST(ServerLogReopen, SentHangUpMovesTheLogToANewFileOfItsName) {
  ScratchFolder folder;
  ASSERT_FALSE(folder.Path().empty());
  const std::string log = folder.Path() + "/server.log";
  const std::string rotated = log + ".1";
  RelayConfig config;
  config.serverOptions = {"--log=" + log};
  RelayFixture relay(config);
  ASSERT_TRUE(relay.Start()) << relay.Error();
  ChannelClient client;
  ExchangeAndSeeItsDump(relay, client, 1);

  std::filesystem::rename(log, rotated);
  relay.Server().Signal(SIGHUP);
  ASSERT_TRUE(relay.WaitForServerOutput("\nLog reopened.\n", 5000)) << relay.ServerOut();
  ExchangeAndSeeItsDump(relay, client, 2);
  EXPECT_TRUE(relay.ServerRunning());

  const std::string before = FileText(rotated);
  const std::string after = FileText(log);
  EXPECT_NE(before.find("Startup done."), std::string::npos) << before;
  EXPECT_NE(before.find("After 1 iteration(s)"), std::string::npos) << before;
  EXPECT_EQ(before.find("After 2 iteration(s)"), std::string::npos) << before;
  EXPECT_EQ(before.find("Log reopened."), std::string::npos) << before;
  EXPECT_NE(after.find("Log reopened."), std::string::npos) << after;
  EXPECT_NE(after.find("After 2 iteration(s)"), std::string::npos) << after;
  EXPECT_EQ(after.find("Startup done."), std::string::npos) << after;
  EXPECT_EQ(after.find("After 1 iteration(s)"), std::string::npos) << after;

  relay.Server().Signal(SIGTERM);
  const ProgramResult end = relay.WaitForServerExit(10000);
  EXPECT_EQ(end.exitCode, 0);
  EXPECT_EQ(end.err, "");
  EXPECT_NE(FileText(log).find("Clean exit."), std::string::npos);
  ExpectChannelGone();
}

// A log whose folder went away cannot be reopened: the server says so and
// keeps writing to the file it has.
TEST(ServerLogReopen, ALogThatCannotBeReopenedKeepsTheFileItHas) {
  ScratchFolder folder;
  ASSERT_FALSE(folder.Path().empty());
  const std::string logs = folder.Path() + "/logs";
  const std::string moved = folder.Path() + "/moved";
  ASSERT_TRUE(std::filesystem::create_directory(logs));
  RelayConfig config;
  config.serverOptions = {"--log=" + logs + "/server.log"};
  RelayFixture relay(config);
  ASSERT_TRUE(relay.Start()) << relay.Error();
  ChannelClient client;

  std::filesystem::rename(logs, moved);
  relay.Server().Signal(SIGHUP);
  const std::string refusal = "can't reopen the log " + logs +
                              "/server.log: No such file or directory; still writing to the "
                              "file it was\n";
  ASSERT_TRUE(relay.WaitForServerOutput(refusal, 5000, true)) << relay.ServerErr();
  ExchangeAndSeeItsDump(relay, client, 1);
  const std::string kept = FileText(moved + "/server.log");
  EXPECT_NE(kept.find("After 1 iteration(s)"), std::string::npos) << kept;
  EXPECT_NE(kept.find("can't reopen the log"), std::string::npos) << kept;
  EXPECT_FALSE(std::filesystem::exists(logs));

  relay.Server().Signal(SIGTERM);
  EXPECT_EQ(relay.WaitForServerExit(10000).exitCode, 0);
}

// The server with --log started in a terminal of its own (a real pty, the
// server its session leader), as from a shell window. Closing the terminal
// hangs it up: the kernel's SIGHUP still ends the run, through the ordered
// shutdown that the log records.
TEST(ServerLogReopen, ATerminalsHangUpStillEndsTheRun) {
  ScratchFolder folder;
  ASSERT_FALSE(folder.Path().empty());
  const std::string log = folder.Path() + "/server.log";
  RelayFixture relay;
  ASSERT_TRUE(relay.StartEmulator()) << relay.Error();
  const int terminal = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(terminal, 0);
  ASSERT_EQ(grantpt(terminal), 0);
  ASSERT_EQ(unlockpt(terminal), 0);
  const std::string side = ptsname(terminal);
  const std::string server = RelayFixture::ServerPath();
  const std::string port = "--port=" + relay.ServerPortPath();
  const std::string logOption = "--log=" + log;
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    setsid();
    const int own = open(side.c_str(), O_RDWR);
    if (own < 0 || ioctl(own, TIOCSCTTY, 0) != 0) _exit(125);
    for (int stream = 0; stream < 3; ++stream) dup2(own, stream);
    close(terminal);
    execl(server.c_str(), server.c_str(), port.c_str(), logOption.c_str(),
          static_cast<char*>(nullptr));
    _exit(126);
  }
  // What the terminal shows, until the startup is done.
  std::string shown;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (shown.find("Startup done.") == std::string::npos &&
         std::chrono::steady_clock::now() < until) {
    char bytes[512];
    const ssize_t got = read(terminal, bytes, sizeof(bytes));
    if (got <= 0) break;
    shown.append(bytes, static_cast<std::size_t>(got));
  }
  EXPECT_NE(shown.find("Startup done."), std::string::npos) << shown;
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // its ready signal given
  close(terminal);

  int status = 0;
  pid_t ended = 0;
  for (int waited = 0; waited < 1000 && ended == 0; ++waited) {
    ended = waitpid(child, &status, WNOHANG);
    if (ended == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (ended == 0) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
  }
  ASSERT_EQ(ended, child) << "the server outlived its terminal";
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  const std::string written = FileText(log);
  EXPECT_NE(written.find("Clean exit."), std::string::npos) << written;
  EXPECT_EQ(written.find("Log reopened."), std::string::npos) << written;
  ExpectChannelGone();
}

}  // namespace
