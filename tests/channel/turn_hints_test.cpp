// The session object's hints, between a server end and client ends of one
// channel: the answer's due moment (told only while it lies ahead, within a
// second) and the waiting sessions' order of turns (the earliest claim goes
// first, a stale one is taken over, a claim is cleared only by its own).
#include <gtest/gtest.h>

#include <cstdint>

#include "channel_fixture.h"
#include "platform/sleep.h"

using namespace channeltest;

namespace {

class TurnHints : public ::testing::Test {
 protected:
  void SetUp() override {
    key = UniqueKey(71);
    ASSERT_TRUE(server.StartServer(key));
    ASSERT_TRUE(first.StartClient(key));
    ASSERT_TRUE(second.StartClient(key));
  }
  void TearDown() override {
    first.Shutdown();
    second.Shutdown();
    server.Shutdown();
    RetireAll(key);
  }
  ChannelKey key{};
  ComConduit server, first, second;
};

TEST_F(TurnHints, AnAnswerIsToldDueOnlyWhileItLiesAheadWithinASecond) {
  struct Case {
    const char* what;
    std::int64_t fromNowUs;  // 0: the server tells no moment
    bool told;
  };
  const Case cases[] = {
      {"half a millisecond ahead", 500, true},
      {"just under a second ahead", 990000, true},
      {"none told", 0, false},
      {"already past", -200, false},
      {"two seconds ahead", 2000000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::int64_t now = platform::MonotonicUs();
    server.Hints().PublishAnswerDue(c.fromNowUs == 0 ? 0 : now + c.fromNowUs);
    const std::int64_t seen = first.Hints().AnswerDueUs();
    if (c.told) {
      EXPECT_NEAR(static_cast<double>(seen), static_cast<double>(now + c.fromNowUs), 1.0);
    } else {
      EXPECT_EQ(seen, 0);
    }
  }
  // Seen by every session, until the answer is in.
  server.Hints().PublishAnswerDue(platform::MonotonicUs() + 300);
  EXPECT_NE(second.Hints().AnswerDueUs(), 0);
  server.Hints().PublishAnswerDue(0);
  EXPECT_EQ(second.Hints().AnswerDueUs(), 0) << "the answer is in";
}

TEST_F(TurnHints, TheEarliestWaiterGoesFirstAndAStaleClaimIsTakenOver) {
  // Reply counts near the top, so that the order holds across the wrap.
  const std::uint32_t count = 0xFFFFFFF0u;
  ASSERT_TRUE(server.Exchange().StartReplyCount(count));
  EXPECT_TRUE(first.Hints().ClaimEarliestTurn(count)) << "no claim told: the first is the earliest";
  EXPECT_TRUE(first.Hints().ClaimEarliestTurn(count)) << "its own claim";
  EXPECT_FALSE(second.Hints().ClaimEarliestTurn(count + 1)) << "a later waiter lets it go first";
  second.Hints().ReleaseTurnClaim(count + 1);
  EXPECT_FALSE(second.Hints().ClaimEarliestTurn(count + 1))
      << "a release of another's claim does nothing";
  EXPECT_TRUE(second.Hints().ClaimEarliestTurn(count)) << "a waiter of the same turn is as early";

  // An earlier waiter takes the claim over, across the wrap of the count.
  EXPECT_TRUE(second.Hints().ClaimEarliestTurn(count - 3));
  EXPECT_FALSE(first.Hints().ClaimEarliestTurn(count));
  second.Hints().ReleaseTurnClaim(count - 3);
  EXPECT_TRUE(first.Hints().ClaimEarliestTurn(count)) << "released once its turn is taken";
  first.Hints().ReleaseTurnClaim(count);

  // A claim made before the wrap is earlier than one made after it.
  ASSERT_TRUE(server.Exchange().StartReplyCount(3));
  EXPECT_TRUE(first.Hints().ClaimEarliestTurn(0xFFFFFFFEu));
  EXPECT_FALSE(second.Hints().ClaimEarliestTurn(2));

  // 16 replies later the claim is of a session that went away.
  ASSERT_TRUE(server.Exchange().StartReplyCount(0xFFFFFFFEu + 16));
  EXPECT_FALSE(second.Hints().ClaimEarliestTurn(0xFFFFFFFEu + 15));
  ASSERT_TRUE(server.Exchange().StartReplyCount(0xFFFFFFFEu + 17));
  EXPECT_TRUE(second.Hints().ClaimEarliestTurn(0xFFFFFFFEu + 16)) << "a stale claim is taken over";
  EXPECT_FALSE(first.Hints().ClaimEarliestTurn(0xFFFFFFFEu + 17));

  // A server's start clears what an earlier run left.
  server.Hints().PublishAnswerDue(platform::MonotonicUs() + 500);
  server.Hints().ResetTurnHints();
  EXPECT_EQ(first.Hints().AnswerDueUs(), 0);
  EXPECT_TRUE(first.Hints().ClaimEarliestTurn(0xFFFFFFFEu + 17)) << "no claim left";
}

}  // namespace
