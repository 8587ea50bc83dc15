// A client killed, or stopped, between the kernel's take of the lock or the
// ready signal and the record of it, while other sessions keep trying to
// take the same count in short waits, as sessions in a measurement loop do
// (Windows, where a take cannot record in the same step). The count of the
// killed one must come back to them; the stopped one must keep its count
// however long the others wait beside it.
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

constexpr std::uint32_t kChildMs = 20000;     // bound for a child's step
constexpr std::int64_t kBackWithinMs = 15000;  // bound for a count to come back
constexpr std::int64_t kStalledForMs = 3000;   // how long the stopped one is watched
constexpr int kLookEveryMs = 20;

struct WindowCase {
  const char* name;
  int slot;           // 0 the lock, ServerReadyEvent + 2 the ready signal
  bool givenAtStart;  // the server gives the count before the first take
  // The server's look and give-back, in one step.
  bool (*revives)(ComConduit& server, ObjectHandle semaphore);
};

bool RevivesLock(ComConduit&, ObjectHandle semaphore) {
  std::uint32_t take = 0;
  return platform::LookAtTaker(semaphore, &take) == TakerState::Ended &&
         platform::GiveBackForEndedTaker(semaphore, take) == ObjectResult::Ok;
}
bool RevivesReadySignal(ComConduit& server, ObjectHandle) {
  return server.Recovery().LookAtReadySignal() == ReadyLook::TakenByEnded &&
         server.Recovery().GiveBackReadySignal();
}

void PrintTo(const WindowCase& c, std::ostream* out) { *out << c.name; }

const WindowCase kCases[] = {
    {"Lock", 0, false, RevivesLock},
    {"ReadySignal", ServerReadyEvent + 2, true, RevivesReadySignal},
};

class TakeWindow : public ::testing::TestWithParam<WindowCase> {
 protected:
  void SetUp() override {
    key = UniqueKey(static_cast<unsigned>(testsupport::MonotonicMs() & 0xFFFFF) + 977);
    keyText = KeyArgument(key);
    slotText = std::to_string(GetParam().slot);
    ASSERT_TRUE(server.StartServer(key));
    if (GetParam().givenAtStart) {
      ASSERT_TRUE(server.CauseEvent(ServerReadyEvent));
    }
    semaphore = OpenSlot(key, GetParam().slot);
    ASSERT_NE(semaphore, nullptr);
  }
  void TearDown() override {
    if (semaphore) platform::CloseNamedSemaphore(semaphore);
    server.Shutdown();
    RetireAll(key);
  }

  testsupport::ChildHandle Spawn(const char* role, const std::string& ms = "0") {
    const char* argv[] = {"--child", role, keyText.c_str(), slotText.c_str(), ms.c_str()};
    return testsupport::SpawnChild(testsupport::SelfPath(), argv, 5);
  }

  // Starts a child that marks the block once it stands where the case needs it.
  testsupport::ChildHandle SpawnAndAwaitMark(const char* role, const std::string& ms = "0") {
    volatile std::uint32_t* mark = server.GetBlock()->ReplyNumberWord();
    *mark = 0;
    testsupport::ChildHandle child = Spawn(role, ms);
    const std::int64_t deadline = testsupport::MonotonicMs() + kChildMs;
    while (child && *mark != kHoldingMark && testsupport::MonotonicMs() < deadline) {
      testsupport::SleepMs(2);
    }
    if (child && *mark == kHoldingMark) return child;
    if (child) testsupport::KillChild(child);
    return nullptr;
  }

  // The server's look and give-back, every kLookEveryMs, until one gives
  // the count back or `ms` have passed.
  bool RevivedWithin(std::int64_t ms) {
    const std::int64_t deadline = testsupport::MonotonicMs() + ms;
    while (testsupport::MonotonicMs() < deadline) {
      testsupport::SleepMs(kLookEveryMs);
      if (GetParam().revives(server, semaphore)) return true;
    }
    return false;
  }

  ComConduit server;
  ObjectHandle semaphore = nullptr;
  ChannelKey key;
  std::string keyText;
  std::string slotText;
};

TEST_P(TakeWindow, AKilledTakersCountComesBackWhileOthersKeepTrying) {
  testsupport::ChildHandle killed = Spawn("die-inside-take");
  ASSERT_NE(killed, nullptr);
  ASSERT_EQ(testsupport::WaitChild(killed, kChildMs), kChildOk) << "it took no count";
  ASSERT_EQ(SlotCount(key, GetParam().slot), 0);

  // The looks begin once the session is inside its waits: a look before
  // that sees no live waiter, and would give the count back without
  // telling the killed client from a waiter beside it.
  testsupport::ChildHandle trying =
      SpawnAndAwaitMark("keep-taking", std::to_string(kBackWithinMs + 5000));
  ASSERT_NE(trying, nullptr);
  testsupport::SleepMs(20);
  EXPECT_TRUE(RevivedWithin(kBackWithinMs)) << "the killed client's count never came back";
  EXPECT_EQ(testsupport::WaitChild(trying, kChildMs + kBackWithinMs), kChildOk)
      << "the session that kept trying never had the count";
  EXPECT_EQ(SlotCount(key, GetParam().slot), 1) << "one count, given back once";
}

TEST_P(TakeWindow, AStoppedTakerKeepsItsCountBesideEndedAndLiveWaiters) {
  testsupport::ChildHandle stalled = SpawnAndAwaitMark("stall-inside-take");
  ASSERT_NE(stalled, nullptr) << "it took no count";
  // An ended waiter beside it, killed inside its wait for the count.
  testsupport::ChildHandle waiter = SpawnAndAwaitMark("wait-to-be-killed");
  ASSERT_NE(waiter, nullptr);
  testsupport::SleepMs(200);
  testsupport::KillChild(waiter);
  testsupport::WaitChild(waiter, kChildMs);

  testsupport::ChildHandle trying = Spawn("keep-taking", std::to_string(kStalledForMs));
  ASSERT_NE(trying, nullptr);
  int robbed = 0;
  const std::int64_t end = testsupport::MonotonicMs() + kStalledForMs;
  while (testsupport::MonotonicMs() < end) {
    testsupport::SleepMs(kLookEveryMs);
    if (GetParam().revives(server, semaphore)) ++robbed;
  }
  EXPECT_EQ(robbed, 0) << "the stopped taker's count was given to others";
  EXPECT_EQ(testsupport::WaitChild(trying, kChildMs), kChildNotReady)
      << "the session that kept trying had a count it should not";

  // Ended in its turn, the stopped taker's count comes back.
  testsupport::KillChild(stalled);
  testsupport::WaitChild(stalled, kChildMs);
  EXPECT_TRUE(RevivedWithin(kBackWithinMs))
      << "the count of the taker that ended never came back";
}

// A count that nobody on record holds (a classic program's take, or a
// take the record lost), with a session that keeps trying beside it: the
// looks must come to say that its taker cannot be told, not that the
// session trying holds it (a starting server gives its ready signal then),
// and must give nothing back.
TEST_P(TakeWindow, ACountNobodyOnRecordHoldsIsNotTakenForALiveWaiters) {
  testsupport::ChildHandle unrecorded = Spawn("die-unrecorded");
  ASSERT_NE(unrecorded, nullptr);
  ASSERT_EQ(testsupport::WaitChild(unrecorded, kChildMs), kChildOk) << "it took no count";

  testsupport::ChildHandle trying = Spawn("keep-taking", std::to_string(kStalledForMs));
  ASSERT_NE(trying, nullptr);
  bool told = false;
  int revived = 0;
  const std::int64_t end = testsupport::MonotonicMs() + kStalledForMs;
  while (testsupport::MonotonicMs() < end) {
    testsupport::SleepMs(kLookEveryMs);
    std::uint32_t take = 0;
    told = told || platform::LookAtTaker(semaphore, &take) == TakerState::Unknown;
    if (GetParam().revives(server, semaphore)) ++revived;
  }
  EXPECT_TRUE(told) << "the looks took the count for the trying session's";
  EXPECT_EQ(revived, 0) << "a count nobody on record holds was given back";
  EXPECT_EQ(testsupport::WaitChild(trying, kChildMs), kChildNotReady);
}

INSTANTIATE_TEST_SUITE_P(Takes, TakeWindow, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<WindowCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
