// Takers beside full tables (Windows, where records take cells): one
// process holds every cell left, as a crowd of sessions inside their calls
// would. A client without a cell takes nothing, however long it waits,
// until a cell is free, and then takes with its record, so that its count
// comes back once it is killed; its word waits still see their word change.
// A client whose cell is in the second table is woken by a waker of the
// first.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "channel_fixture.h"
#include "child_process.h"
#include "child_roles.h"
#include "platform/win32/taker_area.h"
#include "platform/word_wait.h"

using namespace channeltest;
using platform::ObjectResult;
using platform::TakerState;

namespace {

constexpr std::uint32_t kChildMs = 20000;  // bound for a child's step
constexpr int kNotTakenWithinMs = 300;     // a take that must time out
constexpr int kLongWaitMs = 60000;         // a wait that only a change may end

class FullTables : public ::testing::Test {
 protected:
  void SetUp() override {
    key = UniqueKey(static_cast<unsigned>(testsupport::MonotonicMs() & 0xFFFFF) + 4099);
    keyText = KeyArgument(key);
    ASSERT_TRUE(server.StartServer(key));
    lock = OpenSlot(key, 0);
    ASSERT_NE(lock, nullptr);
  }
  void TearDown() override {
    for (testsupport::ChildHandle child : children) testsupport::KillChild(child);
    if (lock) platform::CloseNamedSemaphore(lock);
    server.Shutdown();
    RetireAll(key);
  }

  testsupport::ChildHandle Spawn(const char* role, int argument) {
    const std::string text = std::to_string(argument);
    const char* argv[] = {"--child", role, keyText.c_str(), text.c_str()};
    testsupport::ChildHandle child = testsupport::SpawnChild(testsupport::SelfPath(), argv, 4);
    if (child) children.push_back(child);
    return child;
  }

  // Whether the block's mark came within kChildMs, reset before the spawn.
  bool MarkCame(testsupport::ChildHandle child) {
    volatile std::uint32_t* mark = server.GetBlock()->ReplyNumberWord();
    const std::int64_t deadline = testsupport::MonotonicMs() + kChildMs;
    while (child && *mark != kHoldingMark && testsupport::MonotonicMs() < deadline) {
      testsupport::SleepMs(2);
    }
    return *mark == kHoldingMark;
  }
  testsupport::ChildHandle SpawnAndAwaitMark(const char* role, int argument) {
    server.GetBlock()->SetReplyNumber(0);
    testsupport::ChildHandle child = Spawn(role, argument);
    return MarkCame(child) ? child : nullptr;
  }

  // Changes the word of the awaited mark, as a fetch does, and wakes.
  void ChangeMarkWord() {
    // The mark's low tag byte: the word's third byte.
    volatile std::uint8_t* byte =
        reinterpret_cast<volatile std::uint8_t*>(server.GetBlock()->MarkWord()) + 2;
    *byte = static_cast<std::uint8_t>(*byte + 1);
    platform::WakeWordWaiters(server.Exchange().MarkWord());
  }

  TakerState LookAtLock() {
    std::uint32_t take = 0;
    return platform::LookAtTaker(lock, &take);
  }

  ComConduit server;
  platform::ObjectHandle lock = nullptr;
  ChannelKey key;
  std::string keyText;
  std::vector<testsupport::ChildHandle> children;
};

TEST_F(FullTables, AClientWithoutACellTakesNothingUntilItHasOneAndThenTakesOnRecord) {
  testsupport::ChildHandle filler = SpawnAndAwaitMark("fill-cells", 2);
  ASSERT_NE(filler, nullptr) << "the tables were not filled";

  // The lock is free, yet a client with no cell to record its take in does
  // not take it.
  testsupport::ChildHandle early = Spawn("take-lock-within", kNotTakenWithinMs);
  ASSERT_NE(early, nullptr);
  EXPECT_EQ(testsupport::WaitChild(early, kChildMs), kChildNotReady)
      << "a client took the lock with no record of it";
  EXPECT_EQ(SlotCount(key, 0), 1);

  // Its word waits still end when the word changes.
  testsupport::ChildHandle waiter = SpawnAndAwaitMark("await-mark-word", kLongWaitMs);
  ASSERT_NE(waiter, nullptr);
  testsupport::SleepMs(100);
  ChangeMarkWord();
  EXPECT_EQ(testsupport::WaitChild(waiter, kChildMs), kChildOk)
      << "a word wait without a cell missed the change";

  // A client waiting for a cell gets the filler's once it ended, takes the
  // lock on record, and its count comes back when it is killed.
  server.GetBlock()->SetReplyNumber(0);
  testsupport::ChildHandle taker = Spawn("take-lock-within", kLongWaitMs);
  ASSERT_NE(taker, nullptr);
  testsupport::SleepMs(200);
  EXPECT_EQ(SlotCount(key, 0), 1) << "taken before a cell was free";
  testsupport::KillChild(filler);
  testsupport::WaitChild(filler, kChildMs);
  ASSERT_TRUE(MarkCame(taker)) << "the waiting client never took the lock";
  EXPECT_EQ(LookAtLock(), TakerState::Live);
  testsupport::KillChild(taker);
  testsupport::WaitChild(taker, kChildMs);
  std::uint32_t take = 0;
  ASSERT_EQ(platform::LookAtTaker(lock, &take), TakerState::Ended);
  EXPECT_EQ(platform::GiveBackForEndedTaker(lock, take), ObjectResult::Ok);
  EXPECT_EQ(SlotCount(key, 0), 1);
}

TEST_F(FullTables, AWaiterInTheSecondTableIsWokenByAWakerInTheFirst) {
  testsupport::ChildHandle filler = SpawnAndAwaitMark("fill-cells", 1);
  ASSERT_NE(filler, nullptr) << "the first table was not filled";
  testsupport::ChildHandle waiter = SpawnAndAwaitMark("await-mark-word", kLongWaitMs);
  ASSERT_NE(waiter, nullptr);

  // Asleep in the second table: its mark for the second stands in the first.
  const platform::takers::HeldToken token = platform::takers::OwnToken();
  ASSERT_NE(token.cell, nullptr);
  ASSERT_LT(token.cellNumber, platform::takers::kCells) << "the server end's cell is the first's";
  const std::uint32_t* flagWord = &token.area->waiters[platform::takers::kMoreWaitersBit / 32];
  const std::uint32_t flagBit = 1u << (platform::takers::kMoreWaitersBit % 32);
  const std::int64_t deadline = testsupport::MonotonicMs() + kChildMs;
  while ((platform::takers::Load(flagWord) & flagBit) == 0 &&
         testsupport::MonotonicMs() < deadline) {
    testsupport::SleepMs(2);
  }
  ASSERT_NE(platform::takers::Load(flagWord) & flagBit, 0u) << "no waiter in the second table";
  ChangeMarkWord();
  EXPECT_EQ(testsupport::WaitChild(waiter, kChildMs), kChildOk)
      << "the waiter in the second table was not woken";
}

}  // namespace
