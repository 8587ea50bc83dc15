// The controller misbehaving while the server runs: silent, late, cut short,
// noisy, chatty, announcing more than fits, or gone altogether (the
// emulator killed, the terminal's master closed). Whatever arrives, every
// exchange ends, the server stores a well-formed package, sends every
// request once and unchanged, reports nothing, keeps serving and shuts down
// cleanly. The native build runs under ASan/UBSan: a write past a buffer
// would end the server, which these tests see.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>

#include "channel_probe.h"
#include "relay_fixture.h"
#include "robust_helpers.h"

namespace robusttest {
namespace {

using testsupport::RelayConfig;
using testsupport::RelayFixture;
using Frames = std::vector<std::vector<int>>;

// Short requests around one long one. Leftover bytes on the line shift
// the answers and reach the long one's head sooner or later, where a
// count above 124 makes the server read and drop a tail of up to 257
// bytes, 50 ms for each that does not come: the slowest exchange there is.
const std::vector<DataPackage> kRequests = {Request(17, {65}), Request(18, {7, 9}),
                                            Request(17, {200}), Request(17, {1})};

Frames AsFrames(const std::vector<DataPackage>& requests) {
  Frames frames;
  for (const DataPackage& request : requests) frames.push_back(Elements(request));
  return frames;
}

// Posts, waits for the reply and checks it; returns the exchange's time.
std::int64_t ExchangeChecked(const DataPackage& request, const std::string& context) {
  const std::int64_t start = NowMs();
  EXPECT_EQ(Post(request, kStartMs), PostOutcome::Posted) << context;
  DataPackage reply = {};
  EXPECT_TRUE(Fetch(reply, kExchangeBoundMs)) << context << ": the exchange did not end";
  EXPECT_TRUE(IsWellFormedReply(reply)) << context;
  return NowMs() - start;
}

void ExpectCleanShutdown(RelayFixture& relay, std::size_t cycles) {
  ASSERT_TRUE(RequestShutdown());
  const testsupport::ProgramResult end = relay.WaitForServerExit(kStartMs);
  EXPECT_EQ(end.exitCode, 0) << end.err;
  EXPECT_EQ(end.err, "");
  const std::string tail = "\nShutdown requested.\n\nClean exit.\n";
  EXPECT_EQ(end.out.substr(end.out.size() - std::min(end.out.size(), tail.size())), tail);
  // Every cycle ran to its end, numbered in turn.
  const std::vector<Dump> dumps = ParseDumps(end.out);
  EXPECT_EQ(CountDumps(dumps, Dump::Request), cycles);
  EXPECT_EQ(CountDumps(dumps, Dump::Reply) + CountDumps(dumps, Dump::Notice), cycles);
  int expected = 1;
  for (const Dump& dump : dumps) {
    if (dump.kind == Dump::Request) {
      EXPECT_EQ(dump.iteration, expected++);
    }
  }
}

struct FaultCase {
  const char* name;
  std::vector<std::string> emulatorOptions;
};
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class FaultyDevice : public ::testing::TestWithParam<FaultCase> {};

TEST_P(FaultyDevice, EveryExchangeEndsAndTheServerKeepsRelaying) {
  RelayConfig config;
  config.emulatorOptions = GetParam().emulatorOptions;
  RelayFixture relay(config);
  ASSERT_TRUE(relay.Start()) << relay.Error();

  std::vector<DataPackage> sent;
  for (const DataPackage& request : kRequests) {
    const std::int64_t ms = ExchangeChecked(request, "request " + std::to_string(sent.size()));
    std::printf("  %s: exchange %zu took %lld ms\n", GetParam().name, sent.size(),
                static_cast<long long>(ms));
    sent.push_back(request);
    ASSERT_TRUE(relay.ServerRunning()) << relay.ServerErr();
  }
  // A late device logs a frame only once it is done sleeping over the
  // answer before.
  ASSERT_TRUE(relay.WaitForFrames(sent.size(), kExchangeBoundMs));
  EXPECT_EQ(relay.Frames(), AsFrames(sent));
  EXPECT_EQ(relay.ServerErr(), "");
  ExpectCleanShutdown(relay, sent.size());
}

INSTANTIATE_TEST_SUITE_P(
    Robustness, FaultyDevice,
    ::testing::Values(FaultCase{"Silent", {"--silent"}},
                      FaultCase{"Late", {"--delay-ms", "120"}},
                      FaultCase{"CutShort", {"--partial", "1"}},
                      FaultCase{"Noise", {"--noise", "2"}},
                      FaultCase{"ExtraBytes", {"--extra", "4"}},
                      FaultCase{"OversizeCount", {"--oversize", "255"}}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

struct VanishCase {
  const char* name;
  std::vector<std::string> emulatorOptions;
  // Killed while the server reads the 255-byte tail that a long answer
  // announced; otherwise between two exchanges.
  bool insideAnExchange;
};
void PrintTo(const VanishCase& c, std::ostream* os) { *os << c.name; }

class VanishingDevice : public ::testing::TestWithParam<VanishCase> {};

// With the terminal's master closed, reads end at once (end of file) and
// writes fail; the link ignores both, so each exchange ends at once with a
// reply built from the stale receive buffer. The server must neither hang
// nor spin on the dead line.
TEST_P(VanishingDevice, ExchangesEndAtOnceWithoutSpinning) {
  const VanishCase& c = GetParam();
  RelayConfig config;
  config.emulatorOptions = c.emulatorOptions;
  RelayFixture relay(config);
  ASSERT_TRUE(relay.Start()) << relay.Error();
  const pid_t server = relay.Server().Pid();

  std::size_t cycles = 0;
  std::int64_t wallStart = 0;
  std::int64_t cpuStart = 0;
  if (c.insideAnExchange) {
    ASSERT_EQ(Post(Request(18, {3}), kStartMs), PostOutcome::Posted);
    ASSERT_TRUE(relay.WaitForFrames(1, kStartMs));
    SleepMs(200);
    wallStart = NowMs();
    cpuStart = CpuTimeMs(server);
    relay.Emulator().Signal(SIGKILL);
    DataPackage reply = {};
    ASSERT_TRUE(Fetch(reply, kExchangeBoundMs));
    EXPECT_TRUE(IsWellFormedReply(reply));
    ++cycles;
  } else {
    // A long answer with count 100 leaves 100 in the receive buffer: every
    // later long exchange on the dead line makes 102 tail reads.
    std::vector<int> payload(100, 1);
    ExchangeChecked(Request(18, payload), "before the vanish");
    ++cycles;
    wallStart = NowMs();
    cpuStart = CpuTimeMs(server);
    relay.Emulator().Signal(SIGKILL);
    relay.Emulator().Wait(kStartMs);
  }
  for (int round = 0; round < 3; ++round) {
    for (const DataPackage& request : kRequests) {
      const std::int64_t ms = ExchangeChecked(request, "after the vanish");
      std::printf("  %s: exchange on the dead line took %lld ms\n", c.name,
                  static_cast<long long>(ms));
      ++cycles;
    }
  }
  const std::int64_t wall = NowMs() - wallStart;
  const std::int64_t cpu = CpuTimeMs(server) - cpuStart;
  std::printf("  %s: %lld ms CPU in %lld ms on the dead line\n", c.name,
              static_cast<long long>(cpu), static_cast<long long>(wall));
  // A read loop that retried on end of file would burn its 50 ms limit on
  // every read: about as much CPU as wall time.
  EXPECT_LE(cpu, wall / 2 + 200) << "the server spins on the dead line";
  EXPECT_EQ(relay.ServerErr(), "");
  ExpectCleanShutdown(relay, cycles);
}

INSTANTIATE_TEST_SUITE_P(
    Robustness, VanishingDevice,
    ::testing::Values(VanishCase{"BetweenExchanges", {}, false},
                      VanishCase{"InsideAnExchange",
                                 {"--oversize", "255", "--partial", "3", "--fault-frames", "1"},
                                 true}),
    [](const ::testing::TestParamInfo<VanishCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace robusttest
