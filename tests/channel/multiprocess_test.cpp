// The protocol between a server end and client ends in separate processes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "channel/server_look.h"
#include "channel_fixture.h"
#include "child_process.h"
#include "child_roles.h"
#include "children_end_with_test.h"
#include "watchdog.h"

using namespace channeltest;

namespace {

constexpr std::uint32_t kChildTimeoutMs = 20000;

int RunChild(const char* program, const std::vector<std::string>& args) {
  std::vector<const char*> argv;
  argv.push_back("--child");
  for (const std::string& a : args) argv.push_back(a.c_str());
  testsupport::ChildHandle child =
      testsupport::SpawnChild(program, argv.data(), static_cast<int>(argv.size()));
  if (!child) return -2;
  int code = testsupport::WaitChild(child, kChildTimeoutMs);
  if (code == -1) testsupport::KillChild(child);
  return code;
}

int RunSelf(const std::vector<std::string>& args) { return RunChild(testsupport::SelfPath(), args); }

testsupport::ChildHandle StartSelf(const std::vector<std::string>& args) {
  std::vector<const char*> argv;
  argv.push_back("--child");
  for (const std::string& a : args) argv.push_back(a.c_str());
  return testsupport::SpawnChild(testsupport::SelfPath(), argv.data(),
                                 static_cast<int>(argv.size()));
}

class TwoProcesses : public ::testing::Test {
 protected:
  void SetUp() override {
    key = UniqueKey(static_cast<unsigned>(testsupport::MonotonicMs() & 0xFFFFF) + 17);
    keyText = KeyArgument(key);
  }
  void TearDown() override { RetireAll(key); }

  // Waits until an object of the key can be opened, or gives up.
  bool AwaitServer() {
    for (int i = 0; i < 2000; ++i) {
      ComConduit probe;
      if (probe.StartClient(key)) return true;
      probe.Shutdown();
      testsupport::SleepMs(5);
    }
    return false;
  }

  ChannelKey key;
  std::string keyText;
};

TEST_F(TwoProcesses, OnePostInFlightUntilTheReadySignalComesBack) {
  ComConduit server;
  ASSERT_TRUE(server.StartServer(key));
  ASSERT_TRUE(server.CauseEvent(ServerReadyEvent));

  EXPECT_EQ(RunSelf({"post", keyText, "1"}), kChildOk);
  ASSERT_EQ(server.WaitEvent(RequestEvent, 10000), WaitTaken);
  DataPackage got = Package({});
  ASSERT_TRUE(server.GetData(got));
  const DataPackage sent = LongRequest(1);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(got.element[i], sent.element[i]) << i;

  EXPECT_EQ(RunSelf({"post", keyText, "2"}), kChildNotReady) << "no ready signal pending";
  DataPackage still = Package({});
  ASSERT_TRUE(server.GetData(still));
  EXPECT_EQ(still.element[1], 1) << "the refused post wrote nothing";

  ASSERT_TRUE(server.SetData(ExpectedReply(0)));
  ASSERT_TRUE(server.CauseEvent(ServerReadyEvent));
  EXPECT_EQ(RunSelf({"post", keyText, "2"}), kChildOk);
  EXPECT_EQ(server.WaitEvent(RequestEvent, 10000), WaitTaken);
  EXPECT_TRUE(server.Shutdown());
}

TEST_F(TwoProcesses, ShutdownRequestEndsTheWaitAndRefusesLaterPosts) {
  ComConduit server;
  ASSERT_TRUE(server.StartServer(key));
  ASSERT_TRUE(server.CauseEvent(ServerReadyEvent));
  EXPECT_EQ(RunSelf({"shutdown", keyText}), kChildOk);
  {
    testsupport::Watchdog bound(10000, "the server end's WaitEvent(RequestEvent, kInfinite) after a shutdown request");
    EXPECT_EQ(server.WaitEvent(RequestEvent, kInfinite), WaitShutdown);
  }
  // The first post takes the ready signal and sees the flag; later ones
  // find no signal.
  EXPECT_EQ(RunSelf({"post", keyText}), kChildNotReady);
  EXPECT_EQ(RunSelf({"post", keyText}), kChildNotReady);
  EXPECT_EQ(SlotCount(key, 3), 0) << "no request was signalled";
  EXPECT_TRUE(server.Shutdown());
}

TEST_F(TwoProcesses, StartClientFailsWithNoServer) {
  EXPECT_EQ(RunSelf({"post", keyText}), kChildStartFailed);
  EXPECT_EQ(RunSelf({"shutdown", keyText}), kChildStartFailed);
}

TEST_F(TwoProcesses, A131ElementPackageFillsTheArea) {
  ComConduit server;
  ASSERT_TRUE(server.StartServer(key));
  ASSERT_TRUE(server.CauseEvent(ServerReadyEvent));
  for (std::uint16_t& e : server.GetBlock()->package) e = 0x5555;
  EXPECT_EQ(RunSelf({"post", keyText, "128"}), kChildOk);
  ASSERT_EQ(server.WaitEvent(RequestEvent, 10000), WaitTaken);
  DataPackage got = Package({});
  ASSERT_TRUE(server.GetData(got));
  const DataPackage sent = LongRequest(128);
  for (int i = 0; i < kMaxPackageElements; ++i) ASSERT_EQ(got.element[i], sent.element[i]) << i;
  EXPECT_EQ(server.GetBlock()->package[kPackageCapacity - 1], 0) << "terminator fills the area";

  ASSERT_TRUE(server.SetData(ExpectedReply(124)));
  ASSERT_TRUE(server.CauseEvent(ServerReadyEvent));
  EXPECT_EQ(RunSelf({"fetch", keyText, "124"}), kChildOk);
  EXPECT_TRUE(server.Shutdown());
}

// A stored reply wakes a process waiting on the reply count at once, long
// before its own 10 s limit (a sleeping waiter on Linux, a polling one on
// Windows).
TEST_F(TwoProcesses, AStoredReplyWakesAProcessWaitingForIt) {
  ComConduit server;
  ASSERT_TRUE(server.StartServer(key));
  ASSERT_TRUE(server.Exchange().StartReplyCount(41));
  testsupport::ChildHandle waiter = StartSelf({"await-reply-number", keyText});
  ASSERT_NE(waiter, nullptr);
  testsupport::SleepMs(500);  // not needed for the result: lets the waiter fall asleep
  const std::int64_t stored = testsupport::MonotonicMs();
  ASSERT_TRUE(server.Exchange().StoreReply(Package({0, 1, 7, 0})));
  EXPECT_EQ(testsupport::WaitChild(waiter, kChildTimeoutMs), kChildOk);
  EXPECT_LT(testsupport::MonotonicMs() - stored, 3000) << "woken by the store, not by its limit";
  EXPECT_EQ(server.GetBlock()->ReplyNumber(), 42u);
  EXPECT_TRUE(server.Shutdown());
}

// A server restarted while another process still holds the objects: a
// lock that a live process holds stays its own (the new server end waits
// for it to be given back, and the holder finds its give-back its own, not
// robbed), stale signals are dropped, the shutdown flag cleared, and the
// one ready signal is the new server's.
TEST_F(TwoProcesses, RestartWaitsForALiveLockHolderAndRestoresTheStartState) {
  testsupport::ChildHandle oldServer = StartSelf({"serve", keyText});
  ASSERT_NE(oldServer, nullptr);
  ASSERT_TRUE(AwaitServer());
  // Sets the shutdown flag and signals every event, then holds the lock
  // for 600 ms.
  testsupport::ChildHandle holder = StartSelf({"hold-for-after-shutdown", keyText, "600"});
  ASSERT_NE(holder, nullptr);

  ComConduit watcher;
  ASSERT_TRUE(watcher.StartClient(key));
  bool inPlace = false;
  for (int i = 0; i < 4000 && !inPlace; ++i) {
    inPlace = *watcher.GetBlock()->ReplyNumberWord() == kHoldingMark;
    if (!inPlace) testsupport::SleepMs(5);
  }
  ASSERT_TRUE(inPlace) << "the holder did not get into place";
  testsupport::KillChild(oldServer);  // a server that died, leaving it all behind

  const std::int64_t start = testsupport::MonotonicMs();
  ComConduit restarted;
  ASSERT_TRUE(restarted.StartServer(key));
  const std::int64_t waited = testsupport::MonotonicMs() - start;
  EXPECT_EQ(testsupport::WaitChild(holder, 10000), kChildOk) << "the holder's lock was taken from it";
  EXPECT_GE(waited, 300) << "the start did not wait for the live holder";
  EXPECT_EQ(SlotCount(key, 0), 1) << "lock free";
  EXPECT_EQ(SlotCount(key, RequestEvent + 2), 0) << "stale request signal";
  std::uint8_t flag = 1;
  ASSERT_TRUE(restarted.GetShutdownFlag(&flag));
  EXPECT_EQ(flag, 0);
  EXPECT_EQ(restarted.GetBlock()->ReplyNumber(), 0u);
  ASSERT_TRUE(restarted.CauseEvent(ServerReadyEvent));
  EXPECT_EQ(RunSelf({"post", keyText}), kChildOk) << "the one ready signal";
  EXPECT_EQ(RunSelf({"post", keyText}), kChildNotReady) << "and no other";
  EXPECT_EQ(restarted.WaitEvent(RequestEvent, 10000), WaitTaken);

  EXPECT_TRUE(watcher.Shutdown());
  EXPECT_TRUE(restarted.Shutdown());
}

// The server end's look at a client end's lock: the holder's own for as
// long as it lives, whatever the looks; given back once it is killed, and
// only once.
TEST_F(TwoProcesses, AKilledLockHolderIsSeenEndedAndItsLockGivenBackOnce) {
  ComConduit server;
  ASSERT_TRUE(server.StartServer(key));
  testsupport::ChildHandle holder = StartSelf({"hold-for", keyText, "60000"});
  ASSERT_NE(holder, nullptr);
  bool inPlace = false;
  for (int i = 0; i < 4000 && !inPlace; ++i) {
    inPlace = *server.GetBlock()->ReplyNumberWord() == kHoldingMark;
    if (!inPlace) testsupport::SleepMs(5);
  }
  ASSERT_TRUE(inPlace) << "the holder did not get into place";
  for (int look = 0; look < 5; ++look) {
    EXPECT_FALSE(server.Recovery().ReviveLock()) << "a live holder robbed";
    testsupport::SleepMs(20);
  }
  EXPECT_EQ(SlotCount(key, 0), 0);

  testsupport::KillChild(holder);
  bool revived = false;
  for (int i = 0; i < 500 && !revived; ++i) {
    revived = server.Recovery().ReviveLock();
    if (!revived) testsupport::SleepMs(10);
  }
  EXPECT_TRUE(revived);
  EXPECT_EQ(SlotCount(key, 0), 1);
  EXPECT_FALSE(server.Recovery().ReviveLock());
  EXPECT_EQ(server.Recovery().TakeLockRevivals(), 1);
  EXPECT_TRUE(server.Shutdown());
}

// One server end per channel. While a live one holds it, a second
// StartServer fails and changes nothing: the request in flight, its signal,
// the taken ready signal and the free lock all stay as they were. Once the
// holder is killed, the names it left are no channel for a client, and a
// new server end takes them over and serves.
TEST_F(TwoProcesses, ASecondServerEndIsRefusedAndADeadOneIsSeenAtOnce) {
  testsupport::ChildHandle first = StartSelf({"serve", keyText});
  ASSERT_NE(first, nullptr);
  ASSERT_TRUE(AwaitServer());
  EXPECT_TRUE(ServerRunning(key));
  ASSERT_EQ(RunSelf({"post", keyText, "9"}), kChildOk);

  ComConduit second;
  EXPECT_FALSE(second.StartServer(key));
  EXPECT_TRUE(second.RefusedForAnotherServer());
  EXPECT_EQ(second.GetBlock(), nullptr);
  EXPECT_TRUE(second.Shutdown());
  EXPECT_EQ(SlotCount(key, 0), 1) << "lock";
  EXPECT_EQ(SlotCount(key, 2), 0) << "ready, taken by the post";
  EXPECT_EQ(SlotCount(key, 3), 1) << "request";
  {
    ComConduit look;
    ASSERT_TRUE(look.StartClient(key));
    DataPackage stored = Package({});
    ASSERT_TRUE(look.GetData(stored));
    const DataPackage posted = LongRequest(9);
    for (int i = 0; i < PackageElementCount(9); ++i) {
      EXPECT_EQ(stored.element[i], posted.element[i]) << i;
    }
    EXPECT_EQ(stored.element[PackageElementCount(9)], 0);
    EXPECT_EQ(look.GetBlock()->shutdownFlag, 0);
    EXPECT_TRUE(look.Shutdown());
  }

  testsupport::KillChild(first);
  EXPECT_FALSE(ServerRunning(key));
#ifndef _WIN32
  // The names outlive a killed server here; they are still no channel.
  platform::ObjectHandle left = OpenSlot(key, 0);
  EXPECT_NE(left, nullptr);
  if (left) platform::CloseNamedSemaphore(left);
#endif
  ComConduit client;
  EXPECT_FALSE(client.StartClient(key));
  EXPECT_TRUE(client.Shutdown());
  EXPECT_EQ(RunSelf({"post", keyText}), kChildStartFailed);

  ComConduit restarted;
  ASSERT_TRUE(restarted.StartServer(key));
  EXPECT_FALSE(restarted.RefusedForAnotherServer());
  EXPECT_TRUE(ServerRunning(key));
  ASSERT_TRUE(restarted.CauseEvent(ServerReadyEvent));
  EXPECT_EQ(RunSelf({"post", keyText}), kChildOk);
  EXPECT_EQ(restarted.WaitEvent(RequestEvent, 10000), WaitTaken);
  EXPECT_TRUE(restarted.Shutdown());
  EXPECT_FALSE(ServerRunning(key));
}

#ifdef _WIN32
// A server end terminated while another process still holds a handle of its
// claim (the mutex "<block name>.server"): the mutex outlives it, abandoned,
// and the next server end takes it over and serves.
TEST_F(TwoProcesses, AnAbandonedClaimIsTakenOver) {
  testsupport::ChildHandle first = StartSelf({"serve", keyText});
  ASSERT_NE(first, nullptr);
  ASSERT_TRUE(AwaitServer());
  char name[kObjectNameSize];
  FormObjectName(key, kMappingLetter, name);
  void* kept = testsupport::OpenNamedMutex((std::string(name) + ".server").c_str());
  ASSERT_NE(kept, nullptr) << "no claim of that name";
  ComConduit refused;
  EXPECT_FALSE(refused.StartServer(key));
  EXPECT_TRUE(refused.RefusedForAnotherServer());
  testsupport::KillChild(first);  // TerminateProcess: the claim is left abandoned

  ComConduit restarted;
  EXPECT_TRUE(restarted.StartServer(key));
  EXPECT_FALSE(restarted.RefusedForAnotherServer());
  ASSERT_TRUE(restarted.CauseEvent(ServerReadyEvent));
  EXPECT_EQ(RunSelf({"post", keyText}), kChildOk);
  EXPECT_TRUE(restarted.Shutdown());
  testsupport::CloseNamedMutex(kept);
}
#endif

// Server ends started at the same moment: exactly one gets the channel.
// The others fail as refused, and the winner's start state is whole.
TEST_F(TwoProcesses, OfServerEndsStartedTogetherExactlyOneServes) {
  for (int round = 0; round < 5; ++round) {
    const ChannelKey roundKey = UniqueKey(static_cast<unsigned>(round) * 7 + 3);
    const std::string roundText = KeyArgument(roundKey);
    std::vector<testsupport::ChildHandle> starters;
    for (int i = 0; i < 4; ++i) starters.push_back(StartSelf({"serve-or-refuse", roundText}));
    for (testsupport::ChildHandle child : starters) ASSERT_NE(child, nullptr);
    // Every one but the server end ends by itself; the server end stays.
    std::vector<int> codes(starters.size(), -1);
    int ended = 0;
    const std::int64_t deadline = testsupport::MonotonicMs() + kChildTimeoutMs;
    while (ended < 3 && testsupport::MonotonicMs() < deadline) {
      for (std::size_t i = 0; i < starters.size(); ++i) {
        if (codes[i] != -1) continue;
        codes[i] = testsupport::WaitChild(starters[i], 5);
        if (codes[i] != -1) ++ended;
      }
    }
    int serving = 0, refused = 0;
    std::vector<testsupport::ChildHandle> running;
    for (std::size_t i = 0; i < starters.size(); ++i) {
      if (codes[i] == kChildRefused) ++refused;
      if (codes[i] == -1 && testsupport::WaitChild(starters[i], 200) == -1) {
        ++serving;
        running.push_back(starters[i]);
      }
    }
    // A round that went wrong says enough: the later ones would only wait
    // out the same bound again (what runs is ended with the case).
    ASSERT_EQ(serving, 1) << "round " << round;
    ASSERT_EQ(refused, 3) << "round " << round;
    // The winner may still be making its semaphores on a loaded machine:
    // its ready signal is the end of its start.
    const std::int64_t readyBy = testsupport::MonotonicMs() + kChildTimeoutMs;
    while (SlotCount(roundKey, 2) != 1 && testsupport::MonotonicMs() < readyBy) {
      testsupport::SleepMs(5);
    }
    EXPECT_EQ(SlotCount(roundKey, 0), 1) << "lock, round " << round;
    EXPECT_EQ(SlotCount(roundKey, 2), 1) << "the winner's one ready signal, round " << round;
    EXPECT_EQ(RunSelf({"post", roundText}), kChildOk) << "round " << round;
    for (testsupport::ChildHandle child : running) testsupport::KillChild(child);
    RetireAll(roundKey);
  }
}

// The keys of the server ends the case below leaves running: fixed, so that
// the case that runs it can retire their names (a killed server's stay).
static ChannelKey OnPurposeKey(int i) {
  return ChannelKey{{'P' - '0', 'U' - '0', 'R' - '0', static_cast<std::uint16_t>(i)}};
}

// A case that fails on purpose while server ends it started still run, and
// never ends them: run only by the case after it, as a test program of its
// own.
TEST_F(TwoProcesses, DISABLED_FailsOnPurposeWithServerEndsRunning) {
  if (!testsupport::RecordingLeftRunning()) GTEST_SKIP() << "run by the next case";
  for (int i = 0; i < 2; ++i) {
    testsupport::ChildHandle server = StartSelf({"serve", KeyArgument(OnPurposeKey(i))});
    ASSERT_NE(server, nullptr);
    testsupport::RecordLeftRunning(testsupport::ProcessIdOf(server));
  }
  FAIL() << "on purpose";
}

TEST(ChildrenEndWithTheTest, AFailedCaseLeavesNoServerEndRunning) {
  const testsupport::FailingCaseRun run = testsupport::RunFailingCase(
      "TwoProcesses.DISABLED_FailsOnPurposeWithServerEndsRunning", kChildTimeoutMs);
  EXPECT_EQ(run.exitCode, 1) << "the case did not run, or did not fail";
  ASSERT_EQ(run.recorded.size(), 2u) << "the case did not start its server ends";
  EXPECT_EQ(run.stillRunning, std::vector<int>{}) << "left running when the case had ended";
  for (int pid : run.recorded) EXPECT_TRUE(testsupport::ProcessEnded(pid)) << "process " << pid;
  for (int i = 0; i < 2; ++i) RetireAll(OnPurposeKey(i));
}

// The server end waits for the lock without a limit: a holder that keeps
// it past the client bound (but lives) holds the server up, no more. The
// server end is a child, so that one never woken is ended by the watchdog
// instead of hanging the suite.
TEST_F(TwoProcesses, ServerEndWaitsForTheLockPastTheClientBound) {
  testsupport::ChildHandle server = StartSelf({"fetch-past-holder", keyText});
  ASSERT_NE(server, nullptr);
  ASSERT_TRUE(AwaitServer());
  const std::string holdMs = std::to_string(2 * kClientLockWaitMs + 1000);
  testsupport::ChildHandle holder = StartSelf({"hold-for", keyText, holdMs});
  ASSERT_NE(holder, nullptr);
  const int served = testsupport::WaitChild(server, kChildTimeoutMs);
  if (served == -1) testsupport::KillChild(server);
  EXPECT_EQ(served, kChildOk) << "the server end did not get the lock once it came back";
  const int held = testsupport::WaitChild(holder, kChildTimeoutMs);
  if (held == -1) testsupport::KillChild(holder);
  EXPECT_EQ(held, kChildOk);
}

// A 32-bit end and a 64-bit end share the block byte for byte. The peer is
// the other build of this suite, named by VANTRIX_PEER_SUITE.
TEST(CrossBitness, ServerEndHereClientEndInThePeerBuild) {
  const char* peer = std::getenv("VANTRIX_PEER_SUITE");
  if (!peer) GTEST_SKIP() << "VANTRIX_PEER_SUITE not set";
  const ChannelKey key = UniqueKey(static_cast<unsigned>(testsupport::MonotonicMs() & 0xFFFF) + 99);
  const std::string keyText = KeyArgument(key);
  ComConduit server;
  ASSERT_TRUE(server.StartServer(key));
  ASSERT_TRUE(server.CauseEvent(ServerReadyEvent));

  EXPECT_EQ(RunChild(peer, {"post", keyText, "128"}), kChildOk);
  ASSERT_EQ(server.WaitEvent(RequestEvent, 20000), WaitTaken);
  DataPackage got = Package({});
  ASSERT_TRUE(server.GetData(got));
  const DataPackage sent = LongRequest(128);
  for (int i = 0; i < kMaxPackageElements; ++i) ASSERT_EQ(got.element[i], sent.element[i]) << i;
  EXPECT_EQ(got.element[kPackageCapacity - 1], 0);

  ASSERT_TRUE(server.SetData(ExpectedReply(124)));
  ASSERT_TRUE(server.CauseEvent(ServerReadyEvent));
  EXPECT_EQ(RunChild(peer, {"fetch", keyText, "124"}), kChildOk);
  EXPECT_TRUE(server.Shutdown());
  RetireAll(key);
}

}  // namespace
