// vantrix(5, request) waiting for its turn behind other sessions, against a
// server end held by the suite: where the platform can wake a waiting
// session shortly before a turn comes (Linux), sessions take their turns in
// the order they began to wait, and a claim left by a session that went
// away while it waited holds no one off past a short bound. Natively and,
// through the Windows host, in vantrix.mexw32 / vantrix.mexw64 (which take
// the ready signal as it comes: the post is made all the same).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "channel/conduit.h"
#include "exchange_mode_calls.h"
#include "gateway_cases.h"
#include "gateway_loader.h"

using namespace gatewaytest;

namespace {

#if defined(_WIN32)
constexpr bool kWaitsInTurn = false;
#else
constexpr bool kWaitsInTurn = true;
#endif

class ExchangeTurns : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.StartServer(kChannelKey)) << "is another server running?";
    ASSERT_TRUE(server.Exchange().StartReplyCount(kCount));
    gateway = SuiteGateway();
    ASSERT_NE(gateway, nullptr);
  }
  void TearDown() override { EXPECT_TRUE(server.Shutdown()); }

  Outcome Exchange(std::int64_t* tookMs) {
    return ExchangeCall(gateway, {Scalar(5), Row(kRequest), Scalar(0)}, 3, tookMs);
  }
  bool Posted() {
    DataPackage stored = {};
    return server.GetData(stored) && stored.element[0] == 17 && stored.element[2] == 65;
  }

  static constexpr std::uint32_t kCount = 4000;
  ComConduit server;
  MexFunction gateway = nullptr;
};

// The claim of a session that began to wait one reply earlier and was
// killed: no turn is taken by anyone, and the call posts within its slice.
TEST_F(ExchangeTurns, AClaimLeftByAWaiterThatWentAwayHoldsNoOneOff) {
  ASSERT_TRUE(server.Hints().ClaimEarliestTurn(kCount - 1));
  ASSERT_TRUE(server.CauseEvent(ServerReadyEvent));
  std::int64_t took = 0;
  const Outcome posted = Exchange(&took);
  EXPECT_EQ(posted.first, std::vector<double>{kPending}) << "posted, not held off";
  EXPECT_TRUE(Posted());
  EXPECT_EQ(server.WaitEvent(RequestEvent, 0), WaitTaken) << "the request was signalled";
}

// An earlier waiter that is alive goes first: the call does not take the
// ready signal before that waiter's claim is cleared.
TEST_F(ExchangeTurns, AnEarlierWaiterGoesFirst) {
  ASSERT_TRUE(server.Hints().ClaimEarliestTurn(kCount - 1));
  ASSERT_TRUE(server.CauseEvent(ServerReadyEvent));
  // Well inside the bound of kDeferBoundMs (20 ms) after which a later
  // session goes on anyway.
  constexpr int kTurnAfterMs = 6;
  std::atomic<bool> released{false};
  std::atomic<bool> takenBefore{false};
  std::thread earlier([&] {
    testsupport::SleepMs(kTurnAfterMs);
    // Still there: the later session left it for the earlier one.
    takenBefore = server.WaitEvent(ServerReadyEvent, 0) != WaitTaken;
    released = true;
    server.Hints().ReleaseTurnClaim(kCount - 1);
    server.CauseEvent(ServerReadyEvent);
  });
  std::int64_t took = 0;
  const Outcome posted = Exchange(&took);
  earlier.join();
  EXPECT_EQ(posted.first, std::vector<double>{kPending});
  EXPECT_TRUE(released.load());
  if (kWaitsInTurn) {
    EXPECT_FALSE(takenBefore.load()) << "the later session took the earlier one's turn";
    EXPECT_GE(took, kTurnAfterMs);
  }
  EXPECT_TRUE(Posted());
}

}  // namespace
