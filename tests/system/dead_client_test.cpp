// Clients killed in the middle of a transaction.
//
// A client stopped while it holds the lock (semaphore slot 0): nothing may
// take it from a process that can still go on, but no client hangs behind it:
// a client end waits kClientLockWaitMs for the lock and then fails the way
// that path fails when the lock cannot be taken, writing nothing. A post
// that took the ready signal gives it back and reports the server not
// ready, a receive "GetData() failed.", a shutdown request
// "CauseShutdown() failed.". Once the holder has ended, a new server mends
// it: its StartServer gives the lock back once, empties the events, clears
// the flag and signals ready once.
//
// A client killed while it holds the lock, or after it took the ready signal
// and before it posted: the running server sees that the taker has ended,
// gives the lock back or the ready signal again, says so on its console, and
// the next exchange gets its own answer. A stopped poster keeps the ready
// signal for as long as it lives.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>

#include "channel_probe.h"
#include "platform/object_handle.h"
#include "relay_fixture.h"
#include "robust_helpers.h"
#include "served_checks.h"

namespace robusttest {
namespace {

using testsupport::Program;
using testsupport::RelayFixture;

const char kCauseShutdownFailed[] = "\nCauseShutdown() failed.\n";
// A call that went as far as the lock waited for it; rounding of the two
// clocks aside.
constexpr std::int64_t kWaitedForTheLockMs = kClientLockWaitMs - 100;
// Only turns a hang into a failure.
constexpr std::uint32_t kCallWatchdogMs = kClientLockWaitMs + 15000;

struct HolderCase {
  const char* name;
  std::vector<std::string> role;
  // The server had taken the request and waits in GetData behind the lock.
  bool requestPending;
  int signal;  // SIGKILL, or SIGSTOP: alive but never running again
};
void PrintTo(const HolderCase& c, std::ostream* os) { *os << c.name; }

// Every case begins alike: a relay serving, and a child of this program in
// the case's role, holding the channel's lock.
class LockHolder : public ::testing::TestWithParam<HolderCase> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(relay.Start()) << relay.Error();
    ASSERT_TRUE(AwaitReady(kStartMs));
    ASSERT_TRUE(StartChildRole(holder, GetParam().role));
    ASSERT_TRUE(holder.WaitForOutput("held\n", kStartMs)) << holder.Err();
  }

  RelayFixture relay;
  Program holder;
};

class DeadLockHolder : public LockHolder {};

// The block as it lies, read without the lock (the lock is not to be had).
struct RawBlock {
  int flag = -1;
  std::vector<int> package;
};
RawBlock ReadRawBlock() {
  RawBlock raw;
  ComConduit channel;
  if (channel.StartClient(kChannelKey) && channel.GetBlock()) {
    const ChannelBlock* block = channel.GetBlock();
    raw.flag = block->shutdownFlag;
    for (int i = 0; i < kPackageCapacity; ++i) raw.package.push_back(block->package[i]);
  }
  channel.Shutdown();
  return raw;
}

// Runs the real client to its end; how long it took.
testsupport::ProgramResult TimedClient(const std::vector<std::string>& args, std::int64_t* ms) {
  const std::int64_t start = NowMs();
  testsupport::ProgramResult result = RunClient(args, kCallWatchdogMs);
  *ms = NowMs() - start;
  return result;
}

#if defined(VANTRIX_OCTAVE_CLI) && defined(VANTRIX_OCTAVE_MEX_DIR)
// vantrix(1, ...), vantrix(2) and vantrix(3) in one Octave session, a line
// each: what it printed (line ends as \n), its result, for the receive its
// row, and how long it took in ms.
std::vector<std::vector<std::string>> OctaveCallsBehindTheLock() {
  const std::string code =
      std::string("addpath('") + VANTRIX_OCTAVE_MEX_DIR +
      "'); function show(p, r, rest, t) printf('%s|%d|%s%d\\n', strrep(p, char(10), '\\n'), r, "
      "rest, round(toc(t) * 1000)); end;"
      "t = tic; p = evalc('r = vantrix(1, [17 1 65 83]);'); show(p, r, '', t);"
      "t = tic; p = evalc('[r, row] = vantrix(2);'); show(p, r, sprintf('%d %dx%d|', numel(row), rows(row), columns(row)), t);"
      "t = tic; p = evalc('r = vantrix(3);'); show(p, r, '', t);";
  const testsupport::ProgramResult octave = testsupport::RunProgram(
      {VANTRIX_OCTAVE_CLI, "-q", "--no-gui", "--norc", "--eval", code}, 3 * kCallWatchdogMs);
  EXPECT_EQ(octave.exitCode, 0) << octave.out << octave.err;
  std::vector<std::vector<std::string>> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = octave.out.find('\n', start)) != std::string::npos;
       start = end + 1) {
    std::vector<std::string> fields;
    const std::string line = octave.out.substr(start, end - start);
    std::size_t from = 0;
    for (std::size_t bar; (bar = line.find('|', from)) != std::string::npos; from = bar + 1) {
      fields.push_back(line.substr(from, bar - from));
    }
    fields.push_back(line.substr(from));
    lines.push_back(fields);
  }
  return lines;
}
#endif

TEST_P(DeadLockHolder, ClientsFailWithinTheBoundAndARestartedServerServes) {
  const HolderCase& c = GetParam();
  holder.Signal(c.signal);
  if (c.signal == SIGKILL) {
    EXPECT_EQ(holder.Wait(kStartMs).exitCode, 128 + SIGKILL);
  }

  const ChannelState dead = ReadChannelState();
  EXPECT_EQ(dead.lock, 0) << Describe(dead);
  if (c.requestPending) {
    // The server took the request signal and cannot fetch the request; it
    // waits for the lock longer than any client would.
    SleepMs(kClientLockWaitMs + 1000);
    EXPECT_EQ(CountDumps(ParseDumps(relay.ServerOut()), Dump::Request), 0u) << relay.ServerOut();
    EXPECT_TRUE(relay.ServerRunning());
    const ChannelState blocked = ReadChannelState();
    EXPECT_EQ(blocked.ready, 0) << Describe(blocked);
    EXPECT_EQ(blocked.request, 0) << Describe(blocked);
  } else {
    EXPECT_EQ(dead.ready, 1) << Describe(dead);
  }
  const RawBlock before = ReadRawBlock();
  ASSERT_EQ(before.flag, 0);

  // A post: with a ready signal pending it takes it, then gives up on the
  // lock to read the flag; without one it is refused at once.
  std::int64_t ms = 0;
  const testsupport::ProgramResult post = TimedClient({MessageArgument(kServedRequest)}, &ms);
  EXPECT_EQ(post.exitCode, 1);
  EXPECT_EQ(post.out, "");
  EXPECT_EQ(post.err, kNotReady);
  if (!c.requestPending) {
    EXPECT_GE(ms, kWaitedForTheLockMs);
  }
  EXPECT_EQ(ReadChannelState().ready, c.requestPending ? 0 : 1)
      << "a ready signal taken for a post that could not be made is given back";

  const testsupport::ProgramResult refusedStop = TimedClient({"-X"}, &ms);
  EXPECT_EQ(refusedStop.exitCode, 1);
  EXPECT_EQ(refusedStop.out, "");
  EXPECT_EQ(refusedStop.err, kCauseShutdownFailed);
  EXPECT_GE(ms, kWaitedForTheLockMs);
  const ChannelState afterStop = ReadChannelState();
  EXPECT_EQ(afterStop.spare, 0) << "no event signalled: " << Describe(afterStop);

#if defined(VANTRIX_OCTAVE_CLI) && defined(VANTRIX_OCTAVE_MEX_DIR)
  const std::vector<std::vector<std::string>> calls = OctaveCallsBehindTheLock();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0][0], "Server is not ready. Start the server application.\\n");
  EXPECT_EQ(calls[0][1], "2");
  if (!c.requestPending) {
    EXPECT_GE(std::atoll(calls[0][2].c_str()), kWaitedForTheLockMs);
  }
  ASSERT_EQ(calls[1].size(), 4u);
  EXPECT_EQ(calls[1][0], "GetData() failed.\\n");
  EXPECT_EQ(calls[1][1], "1");
  EXPECT_EQ(calls[1][2], "0 0x0") << "no row";
  EXPECT_GE(std::atoll(calls[1][3].c_str()), kWaitedForTheLockMs);
  EXPECT_EQ(calls[2][0], "Shutdown requested!!.\\n\\nCauseShutdown() failed.\\n");
  EXPECT_EQ(calls[2][1], "1");
  EXPECT_GE(std::atoll(calls[2][2].c_str()), kWaitedForTheLockMs);
#else
  std::printf("  built without Octave: the vantrix calls are not tried\n");
#endif
#if defined(VANTRIX_MEXA64_HOST)
  // vantrix.mexa64 in its host, as MATLAB on Linux runs it (the post only
  // with a ready signal to take, so that it too goes as far as the lock).
  if (!c.requestPending) {
    const testsupport::ProgramResult mexa64 = testsupport::RunProgram(
        {VANTRIX_MEXA64_HOST, "--gtest_filter=DeadLock.*"}, 3 * kCallWatchdogMs,
        {std::string("VANTRIX_LOCKED_MODULE=") + VANTRIX_MEXA64});
    EXPECT_EQ(mexa64.exitCode, 0) << mexa64.out << mexa64.err;
    EXPECT_NE(mexa64.out.find("[  PASSED  ] 1 test"), std::string::npos) << mexa64.out;
    EXPECT_EQ(mexa64.out.find("SKIPPED"), std::string::npos) << mexa64.out;
  }
#endif

  // Nothing reached the block, nor the server.
  const RawBlock after = ReadRawBlock();
  EXPECT_EQ(after.flag, 0);
  EXPECT_EQ(after.package, before.package);
  EXPECT_TRUE(relay.ServerRunning());
  EXPECT_EQ(relay.ServerErr(), "");

  relay.Server().Signal(SIGKILL);
  relay.WaitForServerExit(kStartMs);
  if (c.signal == SIGSTOP) {
    holder.Signal(SIGKILL);
    holder.Wait(kStartMs);
  }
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
    ::testing::Values(HolderCase{"StoppedWhileTheServerIdles", {"hold-lock"}, false, SIGSTOP}),
    [](const ::testing::TestParamInfo<HolderCase>& info) { return std::string(info.param.name); });

class KilledLockHolder : public LockHolder {};

TEST_P(KilledLockHolder, TheServerGivesTheLockBackAndServesAgain) {
  const HolderCase& c = GetParam();
  // Killed and not yet reaped (a zombie until its parent waits for it), it
  // has ended all the same.
  holder.Signal(SIGKILL);
  ASSERT_TRUE(relay.WaitForServerOutput(kLockRevived, kRevivalMs)) << relay.ServerOut();
  EXPECT_EQ(holder.Wait(kStartMs).exitCode, 128 + SIGKILL);
  if (c.requestPending) {
    // The request the holder signalled is relayed once the lock is free:
    // the server's cycle did not hang.
    ASSERT_TRUE(relay.WaitForServerOutput("after LCD buffer is written", kExchangeBoundMs))
        << relay.ServerOut();
    EXPECT_EQ(relay.Frames(), (std::vector<std::vector<int>>{{17, 1, 7, 25}}));
  }
  ASSERT_TRUE(AwaitReady(kStartMs));
  const ChannelState revived = ReadChannelState();
  EXPECT_EQ(revived.lock, 1) << Describe(revived);
  ExpectServed(relay);
  // One line for the one lock given back.
  const std::string out = relay.ServerOut();
  EXPECT_EQ(out.find(kLockRevived), out.rfind(kLockRevived)) << out;
  EXPECT_EQ(out.find(kReadyRevived), std::string::npos) << out;
  StopServer(relay);
}

INSTANTIATE_TEST_SUITE_P(
    Robustness, KilledLockHolder,
    ::testing::Values(HolderCase{"WhileTheServerIdles", {"hold-lock"}, false, SIGKILL},
                      HolderCase{"WithARequestPending", {"post-hold-lock", "17,1,7,25"}, true,
                                 SIGKILL}),
    [](const ::testing::TestParamInfo<HolderCase>& info) { return std::string(info.param.name); });

TEST(DeadPoster, ReadySignalTakenByAKilledPosterIsGivenAgain) {
  RelayFixture relay;
  ASSERT_TRUE(relay.Start()) << relay.Error();
  ASSERT_TRUE(AwaitReady(kStartMs));
  Program poster;
  ASSERT_TRUE(StartChildRole(poster, {"take-ready"}));
  ASSERT_TRUE(poster.WaitForOutput("taken\n", kStartMs)) << poster.Err();
  poster.Signal(SIGKILL);
  EXPECT_EQ(poster.Wait(kStartMs).exitCode, 128 + SIGKILL);

  ASSERT_TRUE(relay.WaitForServerOutput(kReadyRevived, kRevivalMs)) << relay.ServerOut();
  const ChannelState revived = ReadChannelState();
  EXPECT_EQ(revived.ready, 1) << Describe(revived);
  EXPECT_EQ(revived.lock, 1) << Describe(revived);
  EXPECT_TRUE(relay.Frames().empty());
  ExpectServed(relay);
  // And again: the signal given back is given once, as after a reply.
  ExpectServed(relay);
  const std::string out = relay.ServerOut();
  EXPECT_EQ(out.find(kReadyRevived), out.rfind(kReadyRevived)) << out;
  StopServer(relay);
}

// The poster before it ended (a client run that posted): the stopped one's
// take is its own, never taken for that ended one's.
TEST(DeadPoster, AStoppedPosterKeepsTheReadySignalUntilItEnds) {
  RelayFixture relay;
  ASSERT_TRUE(relay.Start()) << relay.Error();
  ASSERT_TRUE(AwaitReady(kStartMs));
  ExpectServed(relay);
  ASSERT_TRUE(AwaitReady(kStartMs));
  Program poster;
  ASSERT_TRUE(StartChildRole(poster, {"take-ready"}));
  ASSERT_TRUE(poster.WaitForOutput("taken\n", kStartMs)) << poster.Err();
  poster.Signal(SIGSTOP);

  // Many looks of the server's: none robs a process that may go on.
  SleepMs(4000);
  EXPECT_EQ(relay.ServerOut().find(kReadyRevived), std::string::npos) << relay.ServerOut();
  EXPECT_EQ(ReadChannelState().ready, 0);
  const testsupport::ProgramResult refused = RunClient({MessageArgument(kServedRequest)});
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_EQ(refused.err, kNotReady);

  // Going on, it is still alive and still holds it; once it ends, the
  // server gives the signal again.
  poster.Signal(SIGCONT);
  SleepMs(2000);
  EXPECT_EQ(relay.ServerOut().find(kReadyRevived), std::string::npos) << relay.ServerOut();
  EXPECT_EQ(ReadChannelState().ready, 0);
  poster.CloseInput();
  EXPECT_EQ(poster.Wait(kStartMs).exitCode, 0);
  ASSERT_TRUE(relay.WaitForServerOutput(kReadyRevived, kRevivalMs)) << relay.ServerOut();
  ExpectServed(relay);
  StopServer(relay);
}

}  // namespace
}  // namespace robusttest
