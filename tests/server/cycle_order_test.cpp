// The end of the relay cycle: the reply is stored before the ready signal is
// given back, so a client that takes the signal always finds the reply. The
// test holds the channel's lock while the server is inside its cycle, then
// looks where the server sleeps: held in the store of the reply, it must not
// have given the signal yet. Nothing here depends on how fast anyone runs.
#include <gtest/gtest.h>

#include <string>

#include "platform/named_semaphores.h"
#include "process_watch.h"
#include "relay_fixture.h"
#include "server_helpers.h"

namespace {

using servertest::ChannelClient;
using servertest::Package;
using servertest::RequestDump;
using testsupport::BlockedCall;
using testsupport::RelayConfig;
using testsupport::RelayFixture;

constexpr std::uint32_t kBoundMs = 20000;  // a watchdog: every step takes milliseconds
// A round is inconclusive when the server ends its cycle before the test
// holds the lock (the test was held off its CPU for a whole exchange).
constexpr int kRounds = 20;

std::string SemaphoreName(int slot) {
  char name[kObjectNameSize];
  FormObjectName(kChannelKey, static_cast<char>(kMappingLetter + 1 + slot), name);
  return name;
}

platform::ObjectHandle OpenSemaphore(const std::string& name) {
  platform::ObjectHandle handle = nullptr;
  platform::OpenNamedSemaphore(name.c_str(), &handle);
  return handle;
}

TEST(RelayCycleOrder, TheReadySignalFollowsTheStoredReply) {
  // A silent device: every exchange lasts the whole read limit, a wide
  // window for the test to take the lock inside the cycle.
  RelayConfig config;
  config.emulatorOptions = {"--silent"};
  RelayFixture relay(config);
  ASSERT_TRUE(relay.Start()) << relay.Error();
  const int server = relay.Server().Pid();
  const std::string lockName = SemaphoreName(0);
  const std::string requestName = SemaphoreName(RequestEvent + 2);
  platform::ObjectHandle lock = OpenSemaphore(lockName);
  platform::ObjectHandle ready = OpenSemaphore(SemaphoreName(ServerReadyEvent + 2));
  ASSERT_NE(lock, nullptr);
  ASSERT_NE(ready, nullptr);

  ChannelClient client;
  int conclusive = 0;
  for (int round = 1; round <= kRounds && conclusive == 0; ++round) {
    ASSERT_TRUE(client.Post(Package({17, 1, round, 18 + round}), kBoundMs));
    // The dump follows the fetch: from here on, the lock is the store's.
    ASSERT_TRUE(relay.WaitForServerOutput(RequestDump(round, {17, 1, round, 18 + round}), kBoundMs))
        << relay.ServerOut();
    ASSERT_EQ(platform::WaitNamedSemaphore(lock, kBoundMs), platform::ObjectResult::Ok);
    BlockedCall where;
    const bool asleep = testsupport::AwaitBlockedCall(
        server,
        [&](const BlockedCall& call) {
          where = call;
          return testsupport::IsSharedFutexWaitOn(server, call, lockName.c_str()) ||
                 testsupport::IsSharedFutexWaitOn(server, call, requestName.c_str());
        },
        kBoundMs);
    bool signalled = false;
    if (asleep && testsupport::IsSharedFutexWaitOn(server, where, lockName.c_str())) {
      ++conclusive;
      signalled = platform::WaitNamedSemaphore(ready, 0) == platform::ObjectResult::Ok;
      if (signalled) platform::ReleaseNamedSemaphore(ready);
    }
    platform::ReleaseNamedSemaphore(lock);
    ASSERT_TRUE(asleep) << "the server slept neither on the lock nor on the request event";
    EXPECT_FALSE(signalled) << "round " << round << ": ready before the reply was stored";
    DataPackage reply = {};
    ASSERT_TRUE(client.AwaitReply(reply, kBoundMs));
    EXPECT_EQ(reply.element[0], 0) << "round " << round << ": the block still holds the request";
  }
  EXPECT_GT(conclusive, 0) << "the server was never held inside its cycle";

  platform::CloseNamedSemaphore(lock);
  platform::CloseNamedSemaphore(ready);
  ASSERT_TRUE(client.RequestShutdown());
  EXPECT_EQ(relay.WaitForServerExit(kBoundMs).exitCode, 0);
}

}  // namespace
