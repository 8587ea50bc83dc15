// Several posters at once, as fast as they can, for a few seconds: each is
// the real client (one process, one StartClient, one post, one Shutdown per
// message), the message spelling a short request, so every accepted post is
// a real exchange with the device. The ready signal admits one request at a
// time: every post is either accepted and relayed exactly once, or refused
// as not ready, and nothing else.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>
#include <thread>

#include "channel_probe.h"
#include "relay_fixture.h"
#include "robust_helpers.h"

namespace robusttest {
namespace {

using testsupport::ProgramResult;
using testsupport::RelayFixture;

constexpr int kPosters = 4;
constexpr std::int64_t kLoadMs = 3000;
// Element values stay within 1..127, so that every character of the
// message is its own element: poster 1..4 and a sequence number of two
// digits in base 50 keep the checksum (their sum plus 20) at most 124.
constexpr int kDigitBase = 50;

std::vector<int> LoadRequest(int poster, int sequence) {
  const int high = 1 + sequence / kDigitBase;
  const int low = 1 + sequence % kDigitBase;
  return {17, 3, poster, high, low, 17 + 3 + poster + high + low};
}

struct PosterLog {
  std::vector<std::vector<int>> accepted;  // in the order posted
  int refused = 0;
  std::vector<std::string> unexpected;
};

void RunPoster(int poster, std::int64_t deadline, PosterLog& log) {
  for (int sequence = 0; sequence < kDigitBase * kDigitBase && NowMs() < deadline; ++sequence) {
    const std::vector<int> request = LoadRequest(poster, sequence);
    const ProgramResult run = RunClient({MessageArgument(request)});
    if (run.exitCode == 0 && run.out == kCleanExit && run.err.empty()) {
      log.accepted.push_back(request);
    } else if (run.exitCode == 1 && run.out.empty() && run.err == kNotReady) {
      ++log.refused;
    } else {
      log.unexpected.push_back("exit " + std::to_string(run.exitCode) + " out '" + run.out +
                               "' err '" + run.err + "'");
    }
  }
}

TEST(Load, EveryAcceptedPostIsRelayedOnceAndEveryOtherIsRefusedAsNotReady) {
  RelayFixture relay;
  ASSERT_TRUE(relay.Start()) << relay.Error();
  ASSERT_TRUE(AwaitReady(kStartMs));

  std::vector<PosterLog> logs(kPosters);
  const std::int64_t start = NowMs();
  std::vector<std::thread> posters;
  for (int p = 0; p < kPosters; ++p) {
    posters.emplace_back(RunPoster, p + 1, start + kLoadMs, std::ref(logs[p]));
  }
  // The server's dumps are read as they come: a full pipe would stall it.
  while (NowMs() < start + kLoadMs) relay.WaitForServerOutput("\x01", 50);
  for (std::thread& poster : posters) poster.join();
  const std::int64_t elapsed = NowMs() - start;

  std::size_t accepted = 0;
  int refused = 0;
  std::map<std::vector<int>, int> posted;
  for (const PosterLog& log : logs) {
    for (const std::string& run : log.unexpected) ADD_FAILURE() << "unexpected client run: " << run;
    accepted += log.accepted.size();
    refused += log.refused;
    for (const std::vector<int>& request : log.accepted) ++posted[request];
  }
  ASSERT_GT(accepted, 0u);
  // The last accepted post is served once the ready signal is back.
  ASSERT_TRUE(AwaitReady(kExchangeBoundMs));
  ASSERT_TRUE(relay.WaitForFrames(accepted, kExchangeBoundMs));

  const std::vector<std::vector<int>> frames = relay.Frames();
  ASSERT_EQ(frames.size(), accepted) << "frames relayed against posts accepted";
  std::map<std::vector<int>, int> relayed;
  for (const std::vector<int>& frame : frames) ++relayed[frame];
  EXPECT_EQ(relayed, posted) << "a post was lost, duplicated or changed";
  // Each poster's accepted posts reach the device in the order it made them.
  for (int p = 0; p < kPosters; ++p) {
    std::vector<std::vector<int>> ofPoster;
    for (const std::vector<int>& frame : frames) {
      if (frame[2] == p + 1) ofPoster.push_back(frame);
    }
    EXPECT_EQ(ofPoster, logs[p].accepted) << "poster " << p + 1;
  }

  // The console pairs every request with its own answer, numbered in turn.
  const std::vector<Dump> dumps = ParseDumps(relay.ServerOut());
  ASSERT_EQ(dumps.size(), 2 * accepted);
  for (std::size_t i = 0; i < accepted; ++i) {
    const Dump& request = dumps[2 * i];
    const Dump& reply = dumps[2 * i + 1];
    ASSERT_EQ(request.kind, Dump::Request);
    ASSERT_EQ(reply.kind, Dump::Reply);
    EXPECT_EQ(request.iteration, static_cast<int>(i + 1));
    EXPECT_EQ(reply.iteration, static_cast<int>(i + 1));
    EXPECT_EQ(std::vector<int>(request.numbers.begin(), request.numbers.end()), frames[i]);
    // The emulator answers a short request with its payload byte plus one.
    EXPECT_EQ(reply.numbers, (std::vector<long>{frames[i][2] + 1}));
  }
  EXPECT_EQ(dumps.back().iteration, static_cast<int>(accepted));
  EXPECT_EQ(relay.ServerErr(), "");

  const ProgramResult stop = RunClient({"-X"});
  EXPECT_EQ(stop.exitCode, 0) << stop.err;
  const ProgramResult end = relay.WaitForServerExit(kStartMs);
  EXPECT_EQ(end.exitCode, 0);
  EXPECT_EQ(end.err, "");

  const std::size_t attempts = accepted + static_cast<std::size_t>(refused);
  std::printf("  load: %d posters, %lld ms: %zu posts (%.0f/s), %zu accepted (%.0f/s), "
              "%d refused as not ready (%.1f%%), %zu frames relayed\n",
              kPosters, static_cast<long long>(elapsed), attempts, attempts * 1000.0 / elapsed,
              accepted, accepted * 1000.0 / elapsed, refused, refused * 100.0 / attempts,
              frames.size());
  ::testing::Test::RecordProperty("posts", static_cast<int>(attempts));
  ::testing::Test::RecordProperty("accepted", static_cast<int>(accepted));
  ::testing::Test::RecordProperty("refused", refused);
}

}  // namespace
}  // namespace robusttest
