// Takers put at the worst moments, against the real server: a count is
// given back only when its taker has ended, by the kernel's word, and
// whatever an ended client left heals by itself within seconds.
//   - A server killed and restarted while a live session holds the old
//     server's ready signal gives no second one: the held signal is the one
//     the session posts with, and once the session ends without posting the
//     server gives it again.
//   - A server in a pid namespace of its own (a container sharing /dev/shm)
//     robs no live or stopped client, and still sees one that was killed.
//   - A poster killed after it stored its request and before it signalled
//     it: the server relays the request all the same.
//   - A session that forked between two calls: the one of the two that took
//     the ready signal or the lock and was killed is seen ended while the
//     other lives on, whichever of the two it was.
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>

#include "channel_probe.h"
#include "relay_fixture.h"
#include "robust_helpers.h"
#include "served_checks.h"

namespace robusttest {
namespace {

using testsupport::Program;
using testsupport::RelayConfig;
using testsupport::RelayFixture;

const char kRelayedUnsignalled[] =
    "\nA client ended before signalling its request: relayed all the same.\n";
const char kHeldAtStart[] =
    "\nA client took the ready signal before this start: its request comes first.\n";
// Several of the server's looks.
constexpr std::uint32_t kSeveralLooksMs = 2500;

TEST(TakerLiveness, ARestartUnderAHeldReadySignalGivesNoSecondOne) {
  RelayFixture relay;
  ASSERT_TRUE(relay.Start()) << relay.Error();
  ASSERT_TRUE(AwaitReady(kStartMs));
  Program session;
  ASSERT_TRUE(StartChildRole(session, {"take-ready"}));
  ASSERT_TRUE(session.WaitForOutput("taken\n", kStartMs)) << session.Err();
  session.Signal(SIGSTOP);

  relay.Server().Signal(SIGKILL);
  relay.WaitForServerExit(kStartMs);
  Program restarted;
  ASSERT_TRUE(restarted.Start({RelayFixture::ServerPath(), "-P=" + relay.TerminalPath()}));
  ASSERT_TRUE(restarted.WaitForOutput(kStartupDone, kStartMs)) << restarted.Err();
  ASSERT_TRUE(restarted.WaitForOutput(kHeldAtStart, kStartMs)) << restarted.Out();
  SleepMs(kSeveralLooksMs);
  EXPECT_EQ(ReadChannelState().ready, 0) << "a second ready signal beside the held one";
  ExpectNotReady();

  // Going on and ending without a post, the session leaves the signal to
  // the server, which gives it again.
  session.Signal(SIGCONT);
  session.CloseInput();
  EXPECT_EQ(session.Wait(kStartMs).exitCode, 0);
  ASSERT_TRUE(restarted.WaitForOutput(kReadyRevived, kRevivalMs)) << restarted.Out();
  ExpectServed(relay);
  const testsupport::ProgramResult stop = RunClient({"-X"});
  EXPECT_EQ(stop.exitCode, 0) << stop.err;
  EXPECT_EQ(restarted.Wait(kStartMs).exitCode, 0);
}

TEST(TakerLiveness, AServerInAnotherPidNamespaceRobsNoLiveClient) {
  if (geteuid() != 0) GTEST_SKIP() << "a pid namespace of its own needs root here";
  RelayConfig config;
  config.serverPrefix = {"/usr/bin/unshare", "--pid", "--fork", "--kill-child"};
  RelayFixture relay(config);
  ASSERT_TRUE(relay.Start()) << relay.Error();
  ASSERT_TRUE(AwaitReady(kStartMs));

  // Its pid means nothing to the server's namespace: stopped, it keeps the
  // ready signal through many looks.
  Program stopped;
  ASSERT_TRUE(StartChildRole(stopped, {"take-ready"}));
  ASSERT_TRUE(stopped.WaitForOutput("taken\n", kStartMs)) << stopped.Err();
  stopped.Signal(SIGSTOP);
  SleepMs(kSeveralLooksMs);
  EXPECT_EQ(relay.ServerOut().find(kReadyRevived), std::string::npos) << relay.ServerOut();
  EXPECT_EQ(ReadChannelState().ready, 0);
  ExpectNotReady();

  // Killed, it is seen ended at once.
  stopped.Signal(SIGKILL);
  stopped.Wait(kStartMs);
  ASSERT_TRUE(relay.WaitForServerOutput(kReadyRevived, kRevivalMs)) << relay.ServerOut();
  ExpectServed(relay);
  StopServer(relay);
}

TEST(TakerLiveness, APosterKilledBeforeItsSignalHasItsRequestRelayed) {
  RelayFixture relay;
  ASSERT_TRUE(relay.Start()) << relay.Error();
  ASSERT_TRUE(AwaitReady(kStartMs));
  Program poster;
  ASSERT_TRUE(StartChildRole(poster, {"post-unsignalled", "17,1,7,25"}));
  ASSERT_TRUE(poster.WaitForOutput("stored\n", kStartMs)) << poster.Err();
  // Alive, it may still signal: nothing is relayed for it.
  SleepMs(kSeveralLooksMs);
  EXPECT_TRUE(relay.Frames().empty());
  poster.Signal(SIGKILL);
  poster.Wait(kStartMs);

  ASSERT_TRUE(relay.WaitForServerOutput(kRelayedUnsignalled, kRevivalMs)) << relay.ServerOut();
  ASSERT_TRUE(relay.WaitForServerOutput("after LCD buffer is written", kExchangeBoundMs))
      << relay.ServerOut();
  EXPECT_EQ(relay.Frames(), (std::vector<std::vector<int>>{{17, 1, 7, 25}}));
  ASSERT_TRUE(AwaitReady(kStartMs));
  ExpectServed(relay);
  const std::string out = relay.ServerOut();
  EXPECT_EQ(out.find(kRelayedUnsignalled), out.rfind(kRelayedUnsignalled)) << out;
  StopServer(relay);
}

struct ForkedTakeCase {
  const char* name;
  const char* what;  // ready, lock
  const char* who;   // parent, child: which of the two takes
  const char* revived;
};
void PrintTo(const ForkedTakeCase& c, std::ostream* os) { *os << c.name; }

class ForkedTaker : public ::testing::TestWithParam<ForkedTakeCase> {};

TEST_P(ForkedTaker, IsSeenEndedWhileTheOtherLivesOn) {
  const ForkedTakeCase& c = GetParam();
  RelayFixture relay;
  ASSERT_TRUE(relay.Start()) << relay.Error();
  ASSERT_TRUE(AwaitReady(kStartMs));
  Program session;
  ASSERT_TRUE(StartChildRole(session, {"forked-take", c.what, c.who}));
  ASSERT_TRUE(session.WaitForOutput("\n", kStartMs)) << session.Err();
  int taker = 0, other = 0;
  ASSERT_EQ(std::sscanf(session.Out().c_str(), "taken %d %d", &taker, &other), 2) << session.Out();
  // Alive, it keeps what it took through the server's looks.
  SleepMs(kSeveralLooksMs);
  ASSERT_EQ(relay.ServerOut().find(c.revived), std::string::npos) << relay.ServerOut();
  ASSERT_EQ(kill(taker, SIGKILL), 0);

  ASSERT_TRUE(relay.WaitForServerOutput(c.revived, kRevivalMs)) << relay.ServerOut();
  EXPECT_EQ(kill(other, 0), 0) << "the other one lives on";
  ExpectServed(relay);
  kill(other, SIGKILL);
  session.Signal(SIGKILL);
  session.Wait(kStartMs);
  StopServer(relay);
}

INSTANTIATE_TEST_SUITE_P(
    Robustness, ForkedTaker,
    ::testing::Values(ForkedTakeCase{"ReadyInTheChild", "ready", "child", kReadyRevived},
                      ForkedTakeCase{"ReadyInTheParent", "ready", "parent", kReadyRevived},
                      ForkedTakeCase{"LockInTheChild", "lock", "child", kLockRevived},
                      ForkedTakeCase{"LockInTheParent", "lock", "parent", kLockRevived}),
    [](const ::testing::TestParamInfo<ForkedTakeCase>& info) {
      return std::string(info.param.name);
    });

}  // namespace
}  // namespace robusttest
