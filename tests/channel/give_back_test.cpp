// The give-back of a count whose taker ended: the look that saw the taker
// ended and the give-back are apart in time (the server reads the block
// between them), so a live process may take the count in between. It must
// keep it: the give-back from the earlier look changes nothing.
//
// Each case puts a live taker exactly there, with real processes: A takes
// the count and is killed; the look sees it ended; the count comes back and
// a live B takes it; then the give-back for A's take must be refused while
// B goes on holding, and B's own release must find the count still taken.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>

#include "channel_fixture.h"
#include "child_process.h"
#include "child_roles.h"

using namespace channeltest;
using platform::ObjectHandle;
using platform::ObjectResult;
using platform::TakerState;

namespace {

constexpr std::uint32_t kPlaceMs = 20000;       // bound for a child to take its count
constexpr std::uint32_t kSeenEndedMs = 10000;   // bound for a kill to be seen
constexpr long long kLiveHoldMs = 20000;        // B holds its count at most this long

struct GiveBackCase {
  const char* name;
  int slot;             // the semaphore (0 the lock, 2 the ready signal)
  const char* role;     // the child role that takes it and holds it
  bool givenAtStart;    // the server gives it before the first take
  // The look, which tells whether the count is taken by an ended process
  // (*take: what the give-back needs of it), and the give-back.
  bool (*looksEnded)(ComConduit& server, ObjectHandle semaphore, std::uint32_t* take);
  bool (*givesBack)(ComConduit& server, ObjectHandle semaphore, std::uint32_t take);
};

// The lock through the platform's own look and give-back (the server's
// ReviveLock does both in one call, with nothing between them).
bool PlatformLooksEnded(ComConduit&, ObjectHandle semaphore, std::uint32_t* take) {
  return platform::LookAtTaker(semaphore, take) == TakerState::Ended;
}
bool PlatformGivesBack(ComConduit&, ObjectHandle semaphore, std::uint32_t take) {
  return platform::GiveBackForEndedTaker(semaphore, take) == ObjectResult::Ok;
}

// The ready signal through the server end's look and give-back, the two
// calls of the server's idle look, with its reading of the block between.
bool ServerLooksEnded(ComConduit& server, ObjectHandle, std::uint32_t*) {
  return server.Recovery().LookAtReadySignal() == ReadyLook::TakenByEnded;
}
bool ServerGivesBack(ComConduit& server, ObjectHandle, std::uint32_t) {
  return server.Recovery().GiveBackReadySignal();
}

// Failures name the case, not its bytes.
void PrintTo(const GiveBackCase& c, std::ostream* out) { *out << c.name; }

const GiveBackCase kCases[] = {
    {"Lock", 0, "hold-for", false, PlatformLooksEnded, PlatformGivesBack},
    {"ReadySignal", ServerReadyEvent + 2, "hold-ready-for", true, ServerLooksEnded,
     ServerGivesBack},
};

class GiveBack : public ::testing::TestWithParam<GiveBackCase> {
 protected:
  void SetUp() override {
    key = UniqueKey(static_cast<unsigned>(testsupport::MonotonicMs() & 0xFFFFF) + 331);
    keyText = KeyArgument(key);
  }
  void TearDown() override { RetireAll(key); }

  // Starts a child in the case's role and waits until it holds its count
  // (it marks the block then).
  testsupport::ChildHandle PlaceTaker(ComConduit& server) {
    volatile std::uint32_t* mark = server.GetBlock()->ReplyNumberWord();
    *mark = 0;
    const char* argv[] = {"--child", GetParam().role, keyText.c_str(), holdText.c_str()};
    testsupport::ChildHandle child = testsupport::SpawnChild(testsupport::SelfPath(), argv, 4);
    if (!child) return nullptr;
    const std::int64_t deadline = testsupport::MonotonicMs() + kPlaceMs;
    while (*mark != kHoldingMark && testsupport::MonotonicMs() < deadline) testsupport::SleepMs(2);
    if (*mark == kHoldingMark) return child;
    testsupport::KillChild(child);
    return nullptr;
  }

  ChannelKey key;
  std::string keyText;
  std::string holdText = std::to_string(kLiveHoldMs);
};

TEST_P(GiveBack, ALiveTakerAfterTheLookKeepsTheCount) {
  const GiveBackCase& c = GetParam();
  ComConduit server;
  ASSERT_TRUE(server.StartServer(key));
  if (c.givenAtStart) {
    ASSERT_TRUE(server.CauseEvent(ServerReadyEvent));
  }
  ObjectHandle semaphore = OpenSlot(key, c.slot);
  ASSERT_NE(semaphore, nullptr);

  testsupport::ChildHandle ended = PlaceTaker(server);
  ASSERT_NE(ended, nullptr) << "A did not take the count";
  testsupport::KillChild(ended);
  std::uint32_t take = 0;
  bool seenEnded = false;
  const std::int64_t deadline = testsupport::MonotonicMs() + kSeenEndedMs;
  while (!(seenEnded = c.looksEnded(server, semaphore, &take)) &&
         testsupport::MonotonicMs() < deadline) {
    testsupport::SleepMs(5);
  }
  ASSERT_TRUE(seenEnded) << "the look never saw A's take ended";

  // Between the look and the give-back: the count comes back, B takes it.
  ASSERT_EQ(platform::ReleaseNamedSemaphore(semaphore), ObjectResult::Ok);
  testsupport::ChildHandle live = PlaceTaker(server);
  ASSERT_NE(live, nullptr) << "B did not take the count";

  EXPECT_FALSE(c.givesBack(server, semaphore, take))
      << "the give-back for A's ended take went through after B took the count";
  EXPECT_EQ(SlotCount(key, c.slot), 0) << "B's count was made free under it";
  std::uint32_t now = 0;
  EXPECT_EQ(platform::LookAtTaker(semaphore, &now), TakerState::Live) << "B is no live taker";
  server.GetBlock()->SetReplyNumber(kLetGoMark);
  EXPECT_EQ(testsupport::WaitChild(live, kPlaceMs + kLiveHoldMs), kChildOk)
      << "B's own release found its count given back meanwhile";
  EXPECT_EQ(SlotCount(key, c.slot), 1) << "B's release did not make the count";

  platform::CloseNamedSemaphore(semaphore);
  EXPECT_TRUE(server.Shutdown());
}

INSTANTIATE_TEST_SUITE_P(Takes, GiveBack, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<GiveBackCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
