// The server killed (SIGKILL) and started again on the same terminal. A dead
// server leaves its names behind on POSIX, with the ready signal gone, but
// no claim on them: every client fails StartClient at once until a new
// server runs. The new StartServer takes the names as it finds them, brings
// them to the start state, and serves.
#include <gtest/gtest.h>

#include <csignal>

#include "channel_probe.h"
#include "platform/named_semaphores.h"
#include "platform/shared_memory.h"
#include "relay_fixture.h"
#include "robust_helpers.h"

namespace robusttest {
namespace {

using testsupport::Program;
using testsupport::RelayConfig;
using testsupport::RelayFixture;
using Frames = std::vector<std::vector<int>>;

const std::vector<int> kLongRequest = {18, 1, 5, 24};
const std::vector<int> kShortRequest = {17, 1, 65, 83};

// What a post that raced the server's death left: the ready signal taken
// and the request signalled, never served. Made on the semaphores
// themselves, since no client opens a channel that nobody serves.
bool LeaveARacedPost() {
  char name[kObjectNameSize];
  platform::ObjectHandle ready = nullptr, request = nullptr;
  FormObjectName(kChannelKey, static_cast<char>(kMappingLetter + 1 + 2 + ServerReadyEvent), name);
  const bool readyOpen = platform::OpenNamedSemaphore(name, &ready) == platform::ObjectResult::Ok;
  FormObjectName(kChannelKey, static_cast<char>(kMappingLetter + 1 + 2 + RequestEvent), name);
  const bool requestOpen =
      platform::OpenNamedSemaphore(name, &request) == platform::ObjectResult::Ok;
  const bool left = readyOpen && requestOpen &&
                    platform::WaitNamedSemaphore(ready, 0) == platform::ObjectResult::Ok &&
                    platform::ReleaseNamedSemaphore(request) == platform::ObjectResult::Ok;
  if (readyOpen) platform::CloseNamedSemaphore(ready);
  if (requestOpen) platform::CloseNamedSemaphore(request);
  return left;
}

bool NameExists(char letter) {
  char name[kObjectNameSize];
  FormObjectName(kChannelKey, letter, name);
  platform::ObjectHandle handle = nullptr;
  if (letter == kMappingLetter) {
    const bool found = platform::OpenSharedMemory(name, &handle) == platform::ObjectResult::Ok;
    if (found) platform::CloseSharedMemory(handle);
    return found;
  }
  const bool found = platform::OpenNamedSemaphore(name, &handle) == platform::ObjectResult::Ok;
  if (found) platform::CloseNamedSemaphore(handle);
  return found;
}

struct KillCase {
  const char* name;
  // The server is inside the reads of an answer that is nothing but noise
  // (kNoiseOnly); otherwise it idles and a post reaches it after its death.
  bool insideItsReads;
};
void PrintTo(const KillCase& c, std::ostream* os) { *os << c.name; }

class ServerKilled : public ::testing::TestWithParam<KillCase> {};

TEST_P(ServerKilled, RestartOnTheSameTerminalResetsTheChannelAndServes) {
  const KillCase& c = GetParam();
  RelayConfig config;
  if (c.insideItsReads) config.emulatorOptions = NoiseOnlyAnswer();
  RelayFixture relay(config);
  ASSERT_TRUE(relay.Start()) << relay.Error();
  ASSERT_TRUE(AwaitReady(kStartMs));

  Frames expectedFrames;
  if (c.insideItsReads) {
    ASSERT_EQ(Post(Package(kLongRequest), kStartMs), PostOutcome::Posted);
    ASSERT_TRUE(relay.WaitForFrames(1, kStartMs));
    expectedFrames.push_back(kLongRequest);
    ASSERT_TRUE(relay.WaitForServerOutput("[18, 1, 5, 24]\n\n", kStartMs)) << relay.ServerOut();
    SleepMs(kInsideNoiseMs);
  }
  relay.Server().Signal(SIGKILL);
  const testsupport::ProgramResult killed = relay.WaitForServerExit(kStartMs);
  EXPECT_EQ(killed.exitCode, 128 + SIGKILL);
  EXPECT_EQ(killed.err, "");
  const std::vector<Dump> dumps = ParseDumps(killed.out);
  EXPECT_EQ(CountDumps(dumps, Dump::Reply) + CountDumps(dumps, Dump::Notice), 0u)
      << "the server finished its cycle before it was killed: " << killed.out;

  // The names outlive their creator, and no one gives the ready signal.
  for (char letter = 'A'; letter <= 'E'; ++letter) EXPECT_TRUE(NameExists(letter)) << letter;
  if (!c.insideItsReads) {
    ASSERT_TRUE(LeaveARacedPost());
  }
  const ChannelState stale = ReadChannelState();
  EXPECT_EQ(stale.ready, 0) << Describe(stale);
  EXPECT_EQ(stale.request, c.insideItsReads ? 0 : 1) << Describe(stale);
  // Names nobody serves are no channel: every client says so at once.
  EXPECT_EQ(Post(Package(kShortRequest), 0), PostOutcome::Failed);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{MessageArgument(kShortRequest)},
        std::vector<std::string>{"-X"}}) {
    const testsupport::ProgramResult refused = RunClient(args);
    EXPECT_EQ(refused.exitCode, 1) << args[0];
    EXPECT_EQ(refused.err, kStartClientFailed) << args[0];
    EXPECT_EQ(refused.out, "") << args[0];
  }
  // The emulator's noise has ended: what it left queued, the next request
  // drops.
  if (c.insideItsReads) SleepMs(kNoiseOverMs);

  Program restarted;
  ASSERT_TRUE(restarted.Start({RelayFixture::ServerPath(), "-P=" + relay.TerminalPath()}));
  ASSERT_TRUE(restarted.WaitForOutput(kStartupDone, kStartMs))
      << restarted.Out() << restarted.Err();
  ASSERT_TRUE(AwaitReady(kStartMs));
  const ChannelState fresh = ReadChannelState();
  // Going on with a lock still taken would hang this test.
  ASSERT_TRUE(IsStartState(fresh)) << Describe(fresh);

  DataPackage reply = {};
  ASSERT_EQ(Post(Package(kShortRequest), kStartMs), PostOutcome::Posted);
  ASSERT_TRUE(Fetch(reply, kExchangeBoundMs));
  EXPECT_EQ(Elements(reply), (std::vector<int>{0, 1, 66, 0}));
  // The stale request signal was emptied, not relayed.
  expectedFrames.push_back(kShortRequest);
  EXPECT_EQ(relay.Frames(), expectedFrames);

  ASSERT_TRUE(RequestShutdown());
  const testsupport::ProgramResult end = restarted.Wait(kStartMs);
  EXPECT_EQ(end.exitCode, 0) << end.err;
  EXPECT_EQ(end.err, "");
  const std::vector<Dump> served = ParseDumps(end.out);
  ASSERT_EQ(CountDumps(served, Dump::Request), 1u) << end.out;
  EXPECT_EQ(served[0].numbers, (std::vector<long>{17, 1, 65, 83}));
  EXPECT_EQ(served[0].iteration, 1);
  // The new server owned the names and retired them at its end.
  EXPECT_FALSE(NameExists(kMappingLetter));
}

INSTANTIATE_TEST_SUITE_P(Robustness, ServerKilled,
                         ::testing::Values(KillCase{"InsideItsReads", true},
                                           KillCase{"IdleWithAPostOnItsWay", false}),
                         [](const ::testing::TestParamInfo<KillCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace robusttest
