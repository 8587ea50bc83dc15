// A server between exchanges: after a reply it looks for the next request,
// then naps for a while so that a request posted after a loop's pause is
// taken quickly, then sleeps. Each after-pause exchange gets its own answer,
// and the naps leave the processor to others: a nap that did not sleep
// would burn a core through every pause of a measurement loop, a napping
// that never ended would keep an idle server waking for good.
#include <gtest/gtest.h>

#include <cstdio>

#include "channel_probe.h"
#include "device_fault_cases.h"
#include "process_watch.h"
#include "relay_fixture.h"
#include "robust_helpers.h"

namespace robusttest {
namespace {

using testsupport::RelayFixture;

TEST(WaitingServer, ServesEachRequestAfterItsPauseAndLeavesTheProcessorMeanwhile) {
  RelayFixture relay;
  ASSERT_TRUE(relay.Start()) << relay.Error();
  const int server = relay.Server().Pid();
  std::size_t exchanges = 0;
  // Pauses within the server's naps, and beyond them.
  for (const std::uint32_t pauseMs : {2u, 20u, 80u}) {
    SCOPED_TRACE("pause " + std::to_string(pauseMs) + " ms");
    const int rounds = static_cast<int>(600 / (pauseMs + 1));
    const std::int64_t wallStart = NowMs();
    const std::int64_t cpuStart = testsupport::ProcessorTimeMs(server);
    ASSERT_GE(cpuStart, 0);
    for (int round = 0; round < rounds; ++round) {
      const int value = round % 200;
      ASSERT_EQ(Post(Request(17, {value}), kStartMs), PostOutcome::Posted);
      DataPackage reply = {};
      ASSERT_TRUE(Fetch(reply, kExchangeBoundMs));
      // The emulator answers command 17 with the payload byte plus 1.
      ASSERT_EQ(Elements(reply), (std::vector<int>{0, 1, value + 1, 0})) << "round " << round;
      ++exchanges;
      SleepMs(pauseMs);
    }
    const std::int64_t wall = NowMs() - wallStart;
    const std::int64_t cpu = testsupport::ProcessorTimeMs(server) - cpuStart;
    std::printf("  pause %u ms: %d exchanges, server %lld ms of processor in %lld ms\n", pauseMs,
                rounds, static_cast<long long>(cpu), static_cast<long long>(wall));
    // Looking and napping take a fraction of a core; spinning through the
    // pauses would take all of it.
    EXPECT_LE(cpu, wall / 2) << "the server spins between exchanges";
  }

  // Idle: the naps end some milliseconds after the last reply.
  const std::int64_t cpuStart = testsupport::ProcessorTimeMs(server);
  SleepMs(1500);
  const std::int64_t idleCpu = testsupport::ProcessorTimeMs(server) - cpuStart;
  std::printf("  idle: server %lld ms of processor in 1500 ms\n",
              static_cast<long long>(idleCpu));
  // Napping for good would cost some 90 ms of it here, more under the
  // sanitizers.
  EXPECT_LE(idleCpu, 40) << "the idle server keeps waking";
  EXPECT_EQ(relay.ServerErr(), "");
  ExpectCleanShutdown(relay, exchanges);
}

}  // namespace
}  // namespace robusttest
