// The real server ended by SIGINT, SIGTERM or SIGHUP: the ordered shutdown
// runs as after a client's request (without its "Shutdown requested." line),
// the channel's names leave /dev/shm, and an exchange the signal interrupts,
// or a request posted before it, is finished first.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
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

}  // namespace
