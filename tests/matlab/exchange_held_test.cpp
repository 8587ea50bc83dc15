// vantrix(5, request [, ticket]) against a server end held by the suite,
// which stores replies between two calls (each call returns within its
// slice, so one thread plays both sides): the post with its mark, the
// fetch of its own reply, a reply replaced or held for another session, a
// late ready signal, a held lock, an earlier release's server, a shutdown.
// Natively and, through the Windows host, in vantrix.mexw32 / vantrix.mexw64.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/resource.h>
#endif

#include "channel/conduit.h"
#include "channel/server_state.h"
#include "platform/claims.h"
#include "platform/named_semaphores.h"
#include "platform/object_names.h"
#include "child_process.h"
#include "exchange_mode_calls.h"
#include "gateway_cases.h"
#include "gateway_loader.h"

using namespace gatewaytest;

namespace {

// Processor time (user and system) this process has used, in ms.
double ProcessorMs() {
#if defined(_WIN32)
  FILETIME created, exited, system, user;
  if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &system, &user)) return -1;
  const auto ticks = [](const FILETIME& t) {
    return (static_cast<unsigned long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
  };
  return static_cast<double>(ticks(system) + ticks(user)) / 10000.0;
#else
  rusage usage;
  if (getrusage(RUSAGE_SELF, &usage) != 0) return -1;
  const auto ms = [](const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
#endif
}

DataPackage Package(std::initializer_list<std::uint16_t> elements) {
  DataPackage package = {};
  int i = 0;
  for (std::uint16_t element : elements) package.element[i++] = element;
  return package;
}

std::vector<std::uint16_t> Stored(ComConduit& server) {
  DataPackage package = {};
  EXPECT_TRUE(server.GetData(package));
  return std::vector<std::uint16_t>(package.element,
                                    package.element + PackageElementCount(package.element[1]));
}

class ExchangeHeld : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.StartServer(kChannelKey)) << "is another server running?";
    ASSERT_TRUE(server.Exchange().StartReplyCount(kFirst));
    gateway = SuiteGateway();
    ASSERT_NE(gateway, nullptr);
  }
  void TearDown() override { EXPECT_TRUE(server.Shutdown()); }

  Outcome Exchange(const std::vector<double>& request, double ticket = 0,
                   std::int64_t* tookMs = nullptr) {
    return ExchangeCall(gateway, {Scalar(5), Row(request), Scalar(ticket)}, 3, tookMs);
  }

  // When the next request is signalled (ms on the MonotonicMs clock), seen
  // from a thread of its own while the test's thread is inside a call; 0
  // when none comes within a second. The signal is taken.
  class RequestWatch {
   public:
    explicit RequestWatch(ComConduit& server)
        : thread_([this, &server] {
            if (server.WaitEvent(RequestEvent, 1000) == WaitTaken) at_ = testsupport::MonotonicMs();
          }) {}
    ~RequestWatch() { Join(); }
    std::int64_t At() {
      Join();
      return at_;
    }

   private:
    void Join() {
      if (thread_.joinable()) thread_.join();
    }
    std::atomic<std::int64_t> at_{0};
    std::thread thread_;
  };

  // Another session's reply stored and not fetched yet: its ticket.
  double AwaitedReplyOfAnotherSession() {
    EXPECT_TRUE(server.CauseEvent(ServerReadyEvent));
    const Outcome first = Exchange(kRequest);
    EXPECT_EQ(first.first, std::vector<double>{kPending});
    StoreReply(Package({0, 1, 66, 0}));
    return first.third.empty() ? 0 : first.third[0];
  }
  void StoreReply(const DataPackage& reply) { Reply(reply); }

  // What the server does for one request: take it with its tag, store the
  // reply under that tag, give the ready signal back.
  void Reply(const DataPackage& reply) {
    ASSERT_EQ(server.WaitEvent(RequestEvent, 0), WaitTaken) << "no request was signalled";
    DataPackage request = {};
    ASSERT_TRUE(server.Exchange().TakeRequest(request));
    ASSERT_TRUE(server.Exchange().StoreReply(reply));
    ASSERT_TRUE(server.CauseEvent(ServerReadyEvent));
  }

  // Near the top of the count, so the wrap past 0 is crossed on the way.
  static constexpr std::uint32_t kFirst = 0xFFFFFFFEu;
  ComConduit server;
  MexFunction gateway = nullptr;
};

TEST_F(ExchangeHeld, NoReadySignalPostsNothing) {
  ASSERT_TRUE(server.SetData(Package({0, 1, 7, 0})));
  const std::int64_t start = testsupport::MonotonicMs();
  const Outcome outcome = Exchange(kRequest);
  const std::int64_t took = testsupport::MonotonicMs() - start;
  EXPECT_EQ(outcome.first, std::vector<double>{kNotPosted});
  EXPECT_EQ(outcome.third, std::vector<double>{0});
  EXPECT_GE(took, 40) << "the ready signal is awaited for a while";
  EXPECT_LT(took, 1000);
  EXPECT_EQ(Stored(server), (std::vector<std::uint16_t>{0, 1, 7, 0}));
  EXPECT_EQ(server.WaitEvent(RequestEvent, 0), WaitFailed);
}

TEST_F(ExchangeHeld, PostsWithTheMarkAndFetchesTheReplyToItsOwnPost) {
  ASSERT_TRUE(server.CauseEvent(ServerReadyEvent));
  const Outcome posted = Exchange(kRequest);
  ASSERT_EQ(posted.first, std::vector<double>{kPending}) << "nobody answers within the slice";
  ASSERT_EQ(posted.third.size(), 1u);
  EXPECT_NE(posted.third[0], 0) << "a ticket to go on with";
  EXPECT_EQ(Stored(server), (std::vector<std::uint16_t>{17, 1, 65, 83}));
  const ChannelBlock* block = server.GetBlock();
  EXPECT_EQ(block->MarkState(), kReplyAwaited);

  // Still pending on the next call, then answered once the reply is stored.
  const Outcome still = Exchange(kRequest, posted.third[0]);
  EXPECT_EQ(still.first, std::vector<double>{kPending});
  EXPECT_EQ(still.third, posted.third);
  Reply(Package({0, 1, 66, 0}));
  const Outcome answered = Exchange(kRequest, posted.third[0]);
  EXPECT_EQ(answered.first, std::vector<double>{kAnswered});
  EXPECT_EQ(answered.second, std::vector<double>{66});
  EXPECT_EQ(answered.third, std::vector<double>{0});
  EXPECT_EQ(block->MarkState(), 0) << "the fetch clears the mark";
  EXPECT_EQ(block->ReplyNumber(), kFirst + 1) << "the reply numbered";

  // The next post has a ticket of its own; the reply count wraps past 0.
  const Outcome next = Exchange(kLongRequest);
  ASSERT_EQ(next.first, std::vector<double>{kPending});
  ASSERT_EQ(next.third.size(), 1u);
  EXPECT_NE(next.third[0], posted.third[0]);
  EXPECT_EQ(Exchange(kLongRequest, posted.third[0]).first, std::vector<double>{kLost})
      << "an earlier post's ticket never takes a later post's reply";
  Reply(Package({0, 6, 2, 200, 2, 200, 100, 246, 3}));
  EXPECT_EQ(block->ReplyNumber(), 1u);
  const Outcome longAnswer = Exchange(kLongRequest, next.third[0]);
  EXPECT_EQ(longAnswer.first, std::vector<double>{kAnswered});
  EXPECT_EQ(longAnswer.second, (std::vector<double>{2, 200, 2, 200, 100, 246}));
  EXPECT_EQ(longAnswer.printed, "");
}

// Calls that wait out their slice for a reply that does not come leave the
// processor alone (on Windows they look every millisecond, on Linux they
// sleep on the reply count).
TEST_F(ExchangeHeld, WaitingForTheReplyLeavesTheProcessorAlone) {
  ASSERT_TRUE(server.CauseEvent(ServerReadyEvent));
  const Outcome posted = Exchange(kRequest);
  ASSERT_EQ(posted.first, std::vector<double>{kPending});
  const double before = ProcessorMs();
  const std::int64_t start = testsupport::MonotonicMs();
  for (int k = 0; k < 10; ++k) {
    EXPECT_EQ(Exchange(kRequest, posted.third[0]).first, std::vector<double>{kPending});
  }
  const double used = ProcessorMs() - before;
  const double wall = static_cast<double>(testsupport::MonotonicMs() - start);
  ASSERT_GE(before, 0);
  EXPECT_GE(wall, 10 * 80.0) << "each call waits out its slice";
  EXPECT_LT(used, 0.1 * wall) << used << " ms of processor time in " << wall << " ms";
}

TEST_F(ExchangeHeld, EmptyPackageIsABadReply) {
  ASSERT_TRUE(server.CauseEvent(ServerReadyEvent));
  const Outcome posted = Exchange(kRequest);
  ASSERT_EQ(posted.first, std::vector<double>{kPending});
  Reply(Package({0, 0, 0, 0}));
  const Outcome outcome = Exchange(kRequest, posted.third[0]);
  EXPECT_EQ(outcome.first, std::vector<double>{kBadReply});
  EXPECT_EQ(outcome.secondRows * outcome.secondColumns, 0u);
}

// A reply replaced before its fetch: by a later reply, by a classic post
// over it; a tagged request that a classic post replaced before the server
// took it (its answer is the classic post's, never the session's); and a
// post under a server that was started anew before it answered.
TEST_F(ExchangeHeld, AReplyReplacedIsLost) {
  ASSERT_TRUE(server.CauseEvent(ServerReadyEvent));
  Outcome posted = Exchange(kRequest);
  ASSERT_EQ(posted.first, std::vector<double>{kPending});
  Reply(Package({0, 1, 66, 0}));
  ASSERT_TRUE(server.SetData(Package({17, 1, 10, 28})));  // mode 1 of another session
  EXPECT_EQ(Exchange(kRequest, posted.third[0]).first, std::vector<double>{kLost});

  ASSERT_TRUE(server.CauseEvent(RequestEvent));
  Reply(Package({0, 1, 11, 0}));  // its reply, and then one more
  EXPECT_EQ(Exchange(kRequest, posted.third[0]).first, std::vector<double>{kLost});

  posted = Exchange(kRequest);
  ASSERT_EQ(posted.first, std::vector<double>{kPending});
  ASSERT_TRUE(server.SetData(Package({17, 1, 10, 28})));  // a classic post over the request
  Reply(Package({0, 1, 11, 0}));
  EXPECT_EQ(Exchange(kRequest, posted.third[0]).first, std::vector<double>{kLost})
      << "the answer to the classic post was taken for the session's own";

  posted = Exchange(kRequest);
  ASSERT_EQ(posted.first, std::vector<double>{kPending});
  ASSERT_TRUE(server.Shutdown());
  ASSERT_TRUE(server.StartServer(kChannelKey));
  ASSERT_TRUE(server.Exchange().StartReplyCount(kFirst));
  ASSERT_TRUE(server.SetData(Package({17, 1, 65, 83})));  // the same request, posted anew
  ASSERT_TRUE(server.CauseEvent(RequestEvent));
  Reply(Package({0, 1, 66, 0}));
  EXPECT_EQ(Exchange(kRequest, posted.third[0]).first, std::vector<double>{kLost})
      << "a post the restarted server never took is answered by nothing of it";
}

// A poster that finds another session's reply not fetched waits the bound
// for that fetch, then posts all the same; the other session sees it lost.
// The hold-off is measured alone: from the call's start to its request.
TEST_F(ExchangeHeld, AwaitedReplyHoldsTheNextPosterForTheBoundOnly) {
  const double first = AwaitedReplyOfAnotherSession();

  const std::int64_t start = testsupport::MonotonicMs();
  RequestWatch request(server);
  const Outcome second = Exchange(kLongRequest);
  const std::int64_t heldMs = request.At() - start;
  EXPECT_EQ(second.first, std::vector<double>{kPending});
  ASSERT_GT(request.At(), 0) << "the poster never posted";
  EXPECT_GE(heldMs, kAwaitedFetchBoundMs - 2) << "the poster did not wait for the other session's fetch";
  EXPECT_LE(heldMs, kAwaitedFetchBoundMs + 30) << "the poster waited past the bound";
  EXPECT_EQ(Stored(server), (std::vector<std::uint16_t>{18, 2, 200, 100, 64}));
  EXPECT_EQ(Exchange(kRequest, first).first, std::vector<double>{kLost});

  // Once fetched, the mark is gone and the next post goes in.
  DataPackage taken = {};
  ASSERT_TRUE(server.Exchange().TakeRequest(taken));
  ASSERT_TRUE(server.Exchange().StoreReply(Package({0, 6, 2, 200, 2, 200, 100, 246, 3})));
  ASSERT_TRUE(server.CauseEvent(ServerReadyEvent));
  EXPECT_EQ(Exchange(kLongRequest, second.third[0]).first, std::vector<double>{kAnswered});
  const std::int64_t next = testsupport::MonotonicMs();
  RequestWatch third(server);
  EXPECT_EQ(Exchange(kRequest).first, std::vector<double>{kPending});
  EXPECT_LT(third.At() - next, kAwaitedFetchBoundMs - 10) << "held with no reply awaited";
  EXPECT_EQ(Stored(server), (std::vector<std::uint16_t>{17, 1, 65, 83}));
}

// A post given up (its caller's time-out ran out, slice 0 with its ticket)
// leaves its answer unfetched and holding no one off: the next poster goes
// in at once, and the stored request is that poster's.
TEST_F(ExchangeHeld, AGivenUpPostHoldsNoPosterOff) {
  const double first = AwaitedReplyOfAnotherSession();
  const Outcome givenUp = ExchangeCall(gateway, {Scalar(5), Row(kRequest), Scalar(first),
                                                 Scalar(0)}, 3);
  EXPECT_EQ(givenUp.first, std::vector<double>{kLost});
  EXPECT_EQ(givenUp.third, std::vector<double>{0});

  const std::int64_t start = testsupport::MonotonicMs();
  RequestWatch request(server);
  EXPECT_EQ(Exchange(kLongRequest).first, std::vector<double>{kPending});
  ASSERT_GT(request.At(), 0) << "the poster never posted";
  EXPECT_LT(request.At() - start, kAwaitedFetchBoundMs - 10) << "held by a given-up post";
  EXPECT_EQ(Stored(server), (std::vector<std::uint16_t>{18, 2, 200, 100, 64}));
}

#ifdef VANTRIX_GATEWAY_IN_PROCESS
// A poster held by another session's unfetched reply posts as soon as that
// session fetches it, not at the bound. The other session's fetch is made
// here with the module's own tag of that post, which only a module linked
// into this process shares.
TEST_F(ExchangeHeld, AHeldPosterPostsAtTheOtherSessionsFetch) {
  const auto ticket = static_cast<std::uint32_t>(AwaitedReplyOfAnotherSession());
  constexpr std::uint32_t kFetchAfterMs = 5;
  std::atomic<std::int64_t> fetchedAt{0};
  std::atomic<int> fetched{-1};
  RequestWatch request(server);
  std::thread otherSession([&] {
    ComConduit session;
    if (!session.StartClient(kChannelKey)) return;
    testsupport::SleepMs(kFetchAfterMs);
    DataPackage reply = {};
    std::uint32_t seen = 0;
    fetchedAt = testsupport::MonotonicMs();
    fetched = static_cast<int>(session.Exchange().FetchTagged(PostTag(ticket), reply, &seen));
    session.Shutdown();
  });
  const Outcome posted = Exchange(kLongRequest);
  otherSession.join();
  EXPECT_EQ(posted.first, std::vector<double>{kPending});
  ASSERT_EQ(fetched.load(), static_cast<int>(ReplyState::Mine)) << "the other session's fetch";
  ASSERT_GT(request.At(), 0) << "the poster never posted";
  // Held to the bound instead, it would go on some 35 ms after the fetch.
  EXPECT_LE(request.At() - fetchedAt.load(), 25)
      << "the poster went on " << request.At() - fetchedAt.load() << " ms after the fetch";
  EXPECT_EQ(Stored(server), (std::vector<std::uint16_t>{18, 2, 200, 100, 64}));
}
#endif

// A ready signal that comes late (just inside the wait for it), and no
// reply: the call still returns within its slice counted from its start.
TEST_F(ExchangeHeld, ALateReadySignalLeavesTheCallItsSliceFromItsStart) {
  constexpr std::uint32_t kLateMs = 45;
  std::thread late([this] {
    testsupport::SleepMs(kLateMs);
    server.CauseEvent(ServerReadyEvent);
  });
  RequestWatch request(server);
  std::int64_t took = 0;
  const Outcome posted = Exchange(kRequest, 0, &took);
  late.join();
  EXPECT_EQ(posted.first, std::vector<double>{kPending}) << "posted on the late signal";
  EXPECT_GT(request.At(), 0) << "the request was signalled";
  // Counted from the post instead, the slice would end some 45 ms later.
  EXPECT_LE(took, kSliceMs + 30) << "the slice counted from the post, not from the call's start";
}

// A classic post never waits for the mark, and leaves it alone.
TEST_F(ExchangeHeld, ClassicPostIsNotHeld) {
  ASSERT_TRUE(server.CauseEvent(ServerReadyEvent));
  const Outcome posted = Exchange(kRequest);
  ASSERT_EQ(posted.first, std::vector<double>{kPending});
  Reply(Package({0, 1, 66, 0}));
  const std::int64_t start = testsupport::MonotonicMs();
  const Outcome classic = Call(gateway, {Scalar(1), Row({17, 1, 10, 28})}, 1);
  EXPECT_LT(testsupport::MonotonicMs() - start, 30);
  EXPECT_EQ(classic.first, std::vector<double>{0});
  EXPECT_EQ(Stored(server), (std::vector<std::uint16_t>{17, 1, 10, 28}));
  EXPECT_EQ(server.GetBlock()->MarkState(), kReplyAwaited);
}

#ifndef _WIN32
// A server without the session object (one of an earlier release) cannot say
// which reply answers which post: the exchange mode posts nothing there.
TEST_F(ExchangeHeld, ServerWithoutTheSessionObjectIsRefused) {
  char name[kObjectNameSize];
  FormObjectName(kChannelKey, kSessionLetter, name);
  platform::RetireObjectName(name);
  ASSERT_TRUE(server.CauseEvent(ServerReadyEvent));
  const Outcome outcome = Exchange(kRequest);
  EXPECT_EQ(outcome.first, std::vector<double>{kOldServer});
  EXPECT_EQ(outcome.third, std::vector<double>{0});
  EXPECT_EQ(server.WaitEvent(ServerReadyEvent, 0), WaitTaken) << "the ready signal not taken";
  EXPECT_EQ(server.WaitEvent(RequestEvent, 0), WaitFailed);
}

// A server of 1.2.0 has the session object, and a state record without the
// last write's bound: it is of an earlier release all the same.
TEST_F(ExchangeHeld, ServerWhoseRecordIsOf120IsRefused) {
  ServerStateWriter writer;
  ASSERT_TRUE(writer.Open(kChannelKey, server.Place()));
  ServerState state;
  SetStateText(state.release, sizeof(state.release), "1.2.0");
  state.lastWriteLateMs = 0;
  writer.Publish(state);
  ASSERT_TRUE(server.CauseEvent(ServerReadyEvent));
  EXPECT_EQ(Exchange(kRequest).first, std::vector<double>{kOldServer});
  state.lastWriteLateMs = 1000;  // as this release's server writes it
  writer.Publish(state);
  EXPECT_EQ(Exchange(kRequest).first, std::vector<double>{kPending}) << "this release's record";
}

// A server of 1.1.0 (its block's name without the user id, claimed) while
// none of this release runs: no channel of a session's, yet named earlier.
TEST(ExchangeBeside110, IsRefusedAsAnEarlierServer) {
  char name[kObjectNameSize];
  FormObjectName(kChannelKey, kMappingLetter, name);
  char unmarked[platform::kPlacedNameSize];
  ASSERT_TRUE(platform::PlaceName(platform::ObjectPlace::SharedUnmarked, name, unmarked));
  MexFunction gateway = SuiteGateway();
  ASSERT_NE(gateway, nullptr);
  const auto exchange = [&] {
    return ExchangeCall(gateway, {Scalar(5), Row(kRequest), Scalar(0)}, 3, nullptr).first;
  };
  EXPECT_EQ(exchange(), std::vector<double>{kNoServer}) << "no server at all";
  platform::ObjectHandle claim = nullptr;
  ASSERT_EQ(platform::ClaimObject(unmarked, &claim), platform::ObjectResult::Ok);
  EXPECT_EQ(exchange(), std::vector<double>{kOldServer});
  platform::LetGoOfClaim(claim);
  platform::RetireObjectName(unmarked);
}
#endif

// A lock that its holder does not give back (stopped, say): a call still
// returns within its slice, gives back the ready signal it took, and
// posts nothing.
TEST_F(ExchangeHeld, BehindAHeldLockACallKeepsItsSlice) {
  ASSERT_TRUE(server.CauseEvent(ServerReadyEvent));
  char name[kObjectNameSize];
  FormObjectName(kChannelKey, 'B', name);
  platform::ObjectHandle lock = nullptr;
  ASSERT_EQ(platform::OpenNamedSemaphore(name, &lock), platform::ObjectResult::Ok);
  ASSERT_EQ(platform::WaitNamedSemaphore(lock, 0), platform::ObjectResult::Ok);
  const std::int64_t start = testsupport::MonotonicMs();
  const Outcome outcome = Exchange(kRequest);
  const std::int64_t took = testsupport::MonotonicMs() - start;
  ASSERT_EQ(platform::ReleaseNamedSemaphore(lock), platform::ObjectResult::Ok);
  platform::CloseNamedSemaphore(lock);
  EXPECT_EQ(outcome.first, std::vector<double>{kNotPosted});
  EXPECT_LT(took, 300) << "the call's slice is 90 ms";
  EXPECT_EQ(server.WaitEvent(ServerReadyEvent, 0), WaitTaken) << "the ready signal given back";
  EXPECT_EQ(server.WaitEvent(RequestEvent, 0), WaitFailed) << "nothing posted";
}

TEST_F(ExchangeHeld, ShuttingDownRefusesThePost) {
  ASSERT_TRUE(server.CauseShutdown());
  const Outcome outcome = Exchange(kRequest);
  EXPECT_EQ(outcome.first, std::vector<double>{kRefused});
  EXPECT_EQ(outcome.third, std::vector<double>{0});
  EXPECT_EQ(server.WaitEvent(RequestEvent, 0), WaitShutdown) << "CauseShutdown's own signal only";
  EXPECT_EQ(server.WaitEvent(RequestEvent, 0), WaitFailed);
}

}  // namespace
