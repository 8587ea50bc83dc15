// Clients killed in the middle of a transaction.
//
// A client killed while it holds the lock (semaphore slot 0). Nothing in a
// running server can free it: every lock wait has no time limit, so the
// server and every later client that reaches the block (a post after it has
// taken the ready signal, a shutdown request) block for good. Only a new
// server mends it: its StartServer gives the lock back once, empties the
// events, clears the flag and signals ready once.
//
// Assertable without hanging the suite: what blocks stays blocked past a
// grace period and is then killed; what is refused is refused at once.
//
// A poster killed after it took the ready signal, before it signalled its
// request: the server idles with no ready signal to give, so every post is
// refused. A shutdown request needs no ready signal and still ends the
// server cleanly; the next server serves.
#include <gtest/gtest.h>

#include <csignal>

#include "channel_probe.h"
#include "relay_fixture.h"
#include "robust_helpers.h"

namespace robusttest {
namespace {

using testsupport::Program;
using testsupport::RelayFixture;

// Long enough to tell "blocked" from "slow": a post or shutdown request
// that is not blocked ends within milliseconds.
constexpr std::uint32_t kGraceMs = 1000;
const std::vector<int> kServedRequest = {17, 1, 65, 83};

struct HolderCase {
  const char* name;
  std::vector<std::string> role;
  // The server had taken the request and waits in GetData behind the lock.
  bool requestPending;
};
void PrintTo(const HolderCase& c, std::ostream* os) { *os << c.name; }

class DeadLockHolder : public ::testing::TestWithParam<HolderCase> {};

// Starts the real client and expects it still blocked after the grace
// period; kills it then.
void ExpectClientBlocks(const std::vector<std::string>& args) {
  Program client;
  std::vector<std::string> argv = {ClientPath()};
  argv.insert(argv.end(), args.begin(), args.end());
  ASSERT_TRUE(client.Start(argv));
  client.CloseInput();
  EXPECT_FALSE(client.WaitForOutput("\n", kGraceMs)) << client.Out();
  EXPECT_FALSE(client.WaitForOutput("\n", 0, true)) << client.Err();
  EXPECT_TRUE(client.Running()) << "client " << args[0] << " ended behind a dead lock holder";
  client.Signal(SIGKILL);
  client.Wait(kStartMs);
}

TEST_P(DeadLockHolder, OnlyARestartedServerFreesTheLock) {
  const HolderCase& c = GetParam();
  RelayFixture relay;
  ASSERT_TRUE(relay.Start()) << relay.Error();
  ASSERT_TRUE(AwaitReady(kStartMs));

  Program holder;
  ASSERT_TRUE(StartChildRole(holder, c.role));
  ASSERT_TRUE(holder.WaitForOutput("held\n", kStartMs)) << holder.Err();
  holder.Signal(SIGKILL);
  EXPECT_EQ(holder.Wait(kStartMs).exitCode, 128 + SIGKILL);

  const ChannelState dead = ReadChannelState();
  EXPECT_EQ(dead.lock, 0) << Describe(dead);
  if (c.requestPending) {
    // The server took the request signal and cannot fetch the request.
    SleepMs(kGraceMs);
    EXPECT_EQ(CountDumps(ParseDumps(relay.ServerOut()), Dump::Request), 0u) << relay.ServerOut();
    EXPECT_TRUE(relay.ServerRunning());
    const ChannelState blocked = ReadChannelState();
    EXPECT_EQ(blocked.ready, 0) << Describe(blocked);
    EXPECT_EQ(blocked.request, 0) << Describe(blocked);
    // No ready signal: the post is refused without reaching the block.
    const testsupport::ProgramResult refused = RunClient({MessageArgument(kServedRequest)});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_EQ(refused.err, kNotReady);
  } else {
    // The post takes the ready signal, then waits for the lock to read the flag.
    EXPECT_EQ(dead.ready, 1) << Describe(dead);
    ExpectClientBlocks({MessageArgument(kServedRequest)});
  }
  // Not even a shutdown request gets through: it sets the flag under the lock.
  ExpectClientBlocks({"-X"});
  EXPECT_TRUE(relay.ServerRunning());
  EXPECT_EQ(relay.ServerErr(), "");

  relay.Server().Signal(SIGKILL);
  relay.WaitForServerExit(kStartMs);
  Program restarted;
  ASSERT_TRUE(restarted.Start({RelayFixture::ServerPath(), "-P=" + relay.TerminalPath()}));
  ASSERT_TRUE(restarted.WaitForOutput(kStartupDone, kStartMs)) << restarted.Err();
  ASSERT_TRUE(AwaitReady(kStartMs));
  const ChannelState fresh = ReadChannelState();
  // Going on with a lock still taken would hang this test.
  ASSERT_TRUE(IsStartState(fresh)) << Describe(fresh);

  const testsupport::ProgramResult posted = RunClient({MessageArgument(kServedRequest)});
  EXPECT_EQ(posted.exitCode, 0) << posted.err;
  DataPackage reply = {};
  ASSERT_TRUE(Fetch(reply, kExchangeBoundMs));
  EXPECT_EQ(Elements(reply), (std::vector<int>{0, 1, 66, 0}));
  // The request held up behind the dead holder never reached the device.
  EXPECT_EQ(relay.Frames(), (std::vector<std::vector<int>>{kServedRequest}));

  const testsupport::ProgramResult stop = RunClient({"-X"});
  EXPECT_EQ(stop.exitCode, 0) << stop.err;
  const testsupport::ProgramResult end = restarted.Wait(kStartMs);
  EXPECT_EQ(end.exitCode, 0) << end.err;
  EXPECT_EQ(end.err, "");
}

INSTANTIATE_TEST_SUITE_P(
    Robustness, DeadLockHolder,
    ::testing::Values(HolderCase{"WhileTheServerIdles", {"hold-lock"}, false},
                      HolderCase{"WithARequestPending", {"post-hold-lock", "17,1,7,25"}, true}),
    [](const ::testing::TestParamInfo<HolderCase>& info) { return std::string(info.param.name); });

TEST(DeadPoster, ReadySignalTakenByADeadPosterRefusesPostsUntilTheNextServer) {
  RelayFixture relay;
  ASSERT_TRUE(relay.Start()) << relay.Error();
  ASSERT_TRUE(AwaitReady(kStartMs));
  Program poster;
  ASSERT_TRUE(StartChildRole(poster, {"take-ready"}));
  ASSERT_TRUE(poster.WaitForOutput("taken\n", kStartMs)) << poster.Err();
  poster.Signal(SIGKILL);
  EXPECT_EQ(poster.Wait(kStartMs).exitCode, 128 + SIGKILL);

  const ChannelState stranded = ReadChannelState();
  EXPECT_EQ(stranded.ready, 0) << Describe(stranded);
  EXPECT_EQ(stranded.lock, 1) << Describe(stranded);
  for (int attempt = 0; attempt < 2; ++attempt) {
    const testsupport::ProgramResult refused = RunClient({MessageArgument(kServedRequest)});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_EQ(refused.err, kNotReady);
  }
  EXPECT_TRUE(relay.Frames().empty());

  const testsupport::ProgramResult stop = RunClient({"-X"});
  EXPECT_EQ(stop.exitCode, 0) << stop.err;
  const testsupport::ProgramResult end = relay.WaitForServerExit(kStartMs);
  EXPECT_EQ(end.exitCode, 0) << end.err;
  EXPECT_NE(end.out.find("\nShutdown requested.\n\nClean exit.\n"), std::string::npos) << end.out;
  EXPECT_EQ(CountDumps(ParseDumps(end.out), Dump::Request), 0u);

  Program next;
  ASSERT_TRUE(next.Start({RelayFixture::ServerPath(), "-P=" + relay.TerminalPath()}));
  ASSERT_TRUE(next.WaitForOutput(kStartupDone, kStartMs)) << next.Err();
  ASSERT_TRUE(AwaitReady(kStartMs));
  ASSERT_TRUE(IsStartState(ReadChannelState()));
  DataPackage reply = {};
  ASSERT_EQ(Post(Package(kServedRequest), kStartMs), PostOutcome::Posted);
  ASSERT_TRUE(Fetch(reply, kExchangeBoundMs));
  EXPECT_EQ(Elements(reply), (std::vector<int>{0, 1, 66, 0}));
  ASSERT_TRUE(RequestShutdown());
  EXPECT_EQ(next.Wait(kStartMs).exitCode, 0);
}

}  // namespace
}  // namespace robusttest
