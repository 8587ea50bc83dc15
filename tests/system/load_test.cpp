// Several posters at once, as fast as they can, for a few seconds, each
// posting short requests that a sequence number makes unique, so every
// accepted post is a real exchange with the device and can be found in the
// frame log. The ready signal admits one request at a time: every post is
// either accepted and relayed exactly once, or refused as not ready, and
// nothing else. Two kinds of poster:
//  - the real client, one process per post (start, StartClient, post,
//    Shutdown, exit): the whole program under contention, with its messages
//    and exit codes;
//  - child processes that post in a loop as the extension's send mode does,
//    one channel object per post: many times the rate, so the lock and the
//    ready signal are contended far harder than process starts allow.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <thread>

#include "channel_probe.h"
#include "relay_fixture.h"
#include "robust_helpers.h"

namespace robusttest {
namespace {

using testsupport::Program;
using testsupport::ProgramResult;
using testsupport::RelayFixture;
using Frame = std::vector<int>;

constexpr int kPosters = 4;
constexpr std::int64_t kLoadMs = 3000;

struct PosterLog {
  std::vector<Frame> accepted;  // in the order posted
  long refused = 0;
  std::vector<std::string> unexpected;
};

// The real client's message spells the request, so each element must be a
// character from 1 to 127: poster 1..4 and a sequence number in two digits
// of base 50 keep the checksum (their sum plus 20) at most 124.
constexpr int kDigitBase = 50;

Frame ClientRequest(int poster, int sequence) {
  const int high = 1 + sequence / kDigitBase;
  const int low = 1 + sequence % kDigitBase;
  return {17, 3, poster, high, low, 17 + 3 + poster + high + low};
}

void RunClientPoster(int poster, std::int64_t deadline, PosterLog& log) {
  for (int sequence = 0; sequence < kDigitBase * kDigitBase && NowMs() < deadline; ++sequence) {
    const Frame request = ClientRequest(poster, sequence);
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

void RunSendModePoster(int poster, std::int64_t deadline, PosterLog& log) {
  Program child;
  if (!StartChildRole(child, {"send-mode-poster", std::to_string(poster),
                              std::to_string(deadline - NowMs())})) {
    log.unexpected.push_back("cannot start the poster");
    return;
  }
  child.CloseInput();
  const ProgramResult run = child.Wait(static_cast<std::uint32_t>(kLoadMs) + kExchangeBoundMs);
  if (run.exitCode != 0 || !run.err.empty()) {
    log.unexpected.push_back("poster exit " + std::to_string(run.exitCode) + ": " + run.err);
  }
  std::istringstream lines(run.out);
  std::string word;
  while (lines >> word) {
    if (word == "accepted") {
      int high = 0, low = 0;
      lines >> high >> low;
      const Frame request = Elements(Request(ShortReplyCommand, {poster, high, low}));
      log.accepted.push_back(request);
    } else if (word == "refused") {
      long unexpected = 0;
      lines >> log.refused >> word >> unexpected;
      if (unexpected != 0) log.unexpected.push_back(std::to_string(unexpected) + " failed posts");
    }
  }
}

struct LoadCase {
  const char* name;
  void (*poster)(int poster, std::int64_t deadline, PosterLog& log);
};
void PrintTo(const LoadCase& c, std::ostream* os) { *os << c.name; }

class Load : public ::testing::TestWithParam<LoadCase> {};

TEST_P(Load, EveryAcceptedPostIsRelayedOnceAndEveryOtherIsRefusedAsNotReady) {
  RelayFixture relay;
  ASSERT_TRUE(relay.Start()) << relay.Error();
  ASSERT_TRUE(AwaitReady(kStartMs));

  std::vector<PosterLog> logs(kPosters);
  const std::int64_t start = NowMs();
  std::vector<std::thread> posters;
  for (int p = 0; p < kPosters; ++p) {
    posters.emplace_back(GetParam().poster, p + 1, start + kLoadMs, std::ref(logs[p]));
  }
  // The server's dumps are read as they come: a full pipe would stall it.
  while (NowMs() < start + kLoadMs) relay.WaitForServerOutput("\x01", 50);
  for (std::thread& poster : posters) poster.join();
  const std::int64_t elapsed = NowMs() - start;

  std::size_t accepted = 0;
  long refused = 0;
  std::map<Frame, int> posted;
  for (const PosterLog& log : logs) {
    for (const std::string& run : log.unexpected) ADD_FAILURE() << "unexpected outcome: " << run;
    accepted += log.accepted.size();
    refused += log.refused;
    for (const Frame& request : log.accepted) ++posted[request];
  }
  ASSERT_GT(accepted, 0u);
  // The last accepted post is served once the ready signal is back; the
  // server's dumps are still read meanwhile, or a pipe left full by a slow
  // reader would hold the server before it gives the signal.
  const std::int64_t readyBy = NowMs() + kExchangeBoundMs;
  bool ready = AwaitReady(0);
  while (!ready && NowMs() < readyBy) {
    relay.WaitForServerOutput("\x01", 20);
    ready = AwaitReady(0);
  }
  ASSERT_TRUE(ready) << "no ready signal after the last post";
  ASSERT_TRUE(relay.WaitForFrames(accepted, kExchangeBoundMs));

  const std::vector<Frame> frames = relay.Frames();
  ASSERT_EQ(frames.size(), accepted) << "frames relayed against posts accepted";
  std::map<Frame, int> relayed;
  for (const Frame& frame : frames) ++relayed[frame];
  EXPECT_EQ(relayed, posted) << "a post was lost, duplicated or changed";
  // Each poster's accepted posts reach the device in the order it made them.
  for (int p = 0; p < kPosters; ++p) {
    std::vector<Frame> ofPoster;
    for (const Frame& frame : frames) {
      if (frame[2] == p + 1) ofPoster.push_back(frame);
    }
    EXPECT_EQ(ofPoster, logs[p].accepted) << "poster " << p + 1;
  }

  const ProgramResult stop = RunClient({"-X"});
  EXPECT_EQ(stop.exitCode, 0) << stop.err;
  const ProgramResult end = relay.WaitForServerExit(kStartMs);
  EXPECT_EQ(end.exitCode, 0);
  EXPECT_EQ(end.err, "");
  // The console shows every cycle in turn, numbered: the request, then its
  // own answer, or the notice when the answer was not all there within the
  // 50 ms read (what a device late for its answer gets, and what a host that
  // holds the emulator up can cause). The counter stands one past the last
  // cycle.
  const std::vector<Dump> dumps = ParseDumps(end.out);
  ASSERT_EQ(dumps.size(), 2 * accepted);
  // What the console shows around dump `at`, for a failure's message.
  const auto around = [&dumps](std::size_t at) {
    std::ostringstream text;
    text << "dumps " << (at < 3 ? 0 : at - 3) << " on, of " << dumps.size() << ":";
    for (std::size_t d = at < 3 ? 0 : at - 3; d < dumps.size() && d < at + 4; ++d) {
      const char* kinds[] = {"request", "reply", "notice"};
      text << "\n  " << kinds[dumps[d].kind] << " " << dumps[d].iteration << " [";
      for (long number : dumps[d].numbers) text << " " << number;
      text << " ]";
    }
    return text.str();
  };
  std::size_t late = 0;
  for (std::size_t i = 0; i < accepted; ++i) {
    const Dump& request = dumps[2 * i];
    const Dump& reply = dumps[2 * i + 1];
    ASSERT_EQ(request.kind, Dump::Request) << around(2 * i);
    ASSERT_EQ(request.iteration, static_cast<int>(i + 1)) << around(2 * i);
    ASSERT_EQ(Frame(request.numbers.begin(), request.numbers.end()), frames[i]) << around(2 * i);
    if (reply.kind == Dump::Notice) {
      ++late;
      continue;
    }
    ASSERT_EQ(reply.kind, Dump::Reply) << around(2 * i + 1);
    ASSERT_EQ(reply.iteration, static_cast<int>(i + 1)) << around(2 * i + 1);
    // The emulator answers a short request with its payload byte plus one.
    ASSERT_EQ(reply.numbers, (std::vector<long>{frames[i][2] + 1})) << around(2 * i + 1);
  }
  // However loaded the machine, a server that relays at all gets most
  // answers in time; one that never does is broken.
  EXPECT_LT(late, accepted / 2) << "answers missed against exchanges";

  const std::size_t attempts = accepted + static_cast<std::size_t>(refused);
  std::printf("  %s: %d posters, %lld ms: %zu posts (%.0f/s), %zu accepted and relayed "
              "(%.0f/s), %ld refused as not ready (%.1f%%), %zu answer(s) late\n",
              GetParam().name, kPosters, static_cast<long long>(elapsed), attempts,
              attempts * 1000.0 / elapsed, accepted, accepted * 1000.0 / elapsed, refused,
              refused * 100.0 / attempts, late);
  RecordProperty("posts", static_cast<int>(attempts));
  RecordProperty("accepted", static_cast<int>(accepted));
  RecordProperty("refused", static_cast<int>(refused));
  RecordProperty("late", static_cast<int>(late));
}

INSTANTIATE_TEST_SUITE_P(Robustness, Load,
                         ::testing::Values(LoadCase{"RealClient", RunClientPoster},
                                           LoadCase{"SendModePoster", RunSendModePoster}),
                         [](const ::testing::TestParamInfo<LoadCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace robusttest
