// The controller misbehaving while the server runs: silent, late, cut short,
// noisy, chatty, announcing more than fits, or gone altogether (the
// emulator killed, the terminal's master closed). Whatever arrives, every
// exchange ends, the server stores a well-formed package, sends every
// request once and unchanged, reports nothing, keeps serving and shuts down
// cleanly. The native build runs under ASan/UBSan: a write past a buffer
// would end the server, which these tests see.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "channel_probe.h"
#include "line_report.h"
#include "process_watch.h"
#include "relay_fixture.h"
#include "robust_helpers.h"
#include "wine_helpers.h"
#include "device_fault_cases.h"

namespace robusttest {
namespace {

using testsupport::RelayConfig;
using testsupport::RelayFixture;

// Short requests around one long one, each faulty.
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
  // Killed while the server drops the noise of an answer that is noise
  // alone; otherwise between two exchanges.
  bool insideAnExchange;
};
void PrintTo(const VanishCase& c, std::ostream* os) { *os << c.name; }

class VanishingDevice : public ::testing::TestWithParam<VanishCase> {};

// With the terminal's master closed, reads and writes fail: the failure is
// reported once, and each exchange ends at once with the empty package
// while the port cannot be opened again (its link is gone). The server must
// neither hang nor spin on the dead line.
TEST_P(VanishingDevice, ExchangesEndAtOnceWithoutSpinning) {
  const VanishCase& c = GetParam();
  RelayConfig config;
  config.throughLink = true;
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
    ASSERT_TRUE(relay.WaitForServerOutput("[18, 1, 3, 22]\n\n", kStartMs)) << relay.ServerOut();
    SleepMs(kInsideNoiseMs);
    wallStart = NowMs();
    cpuStart = testsupport::ProcessorTimeMs(server);
    relay.LoseEmulator();
    DataPackage reply = {};
    ASSERT_TRUE(Fetch(reply, kExchangeBoundMs));
    EXPECT_EQ(Elements(reply), (std::vector<int>{0, 0, 0}));
    ++cycles;
  } else {
    std::vector<int> payload(100, 1);
    ExchangeChecked(Request(18, payload), "before the vanish");
    ++cycles;
    wallStart = NowMs();
    cpuStart = testsupport::ProcessorTimeMs(server);
    relay.LoseEmulator();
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
  const std::int64_t cpu = testsupport::ProcessorTimeMs(server) - cpuStart;
  std::printf("  %s: %lld ms CPU in %lld ms on the dead line\n", c.name,
              static_cast<long long>(cpu), static_cast<long long>(wall));
  // A read loop that retried on end of file would burn its 50 ms limit on
  // every read: about as much CPU as wall time.
  EXPECT_LE(cpu, wall / 2 + 200) << "the server spins on the dead line";
  // Inside the quarantine a read fails; between exchanges the next write.
  const std::string failure = c.insideAnExchange
                                  ? "\nCan't read from com port.\nReadFile failed with error 5.\n"
                                    "Error 5 means: Input/output error.\n"
                                  : "\nCan't write to com port.\nWriteFile failed with error 5.\n"
                                    "Error 5 means: Input/output error.\n";
  EXPECT_EQ(relay.ServerErr(), failure);
  ExpectCleanShutdown(relay, cycles, failure);
}

INSTANTIATE_TEST_SUITE_P(
    Robustness, VanishingDevice,
    ::testing::Values(VanishCase{"BetweenExchanges", {}, false},
                      VanishCase{"InsideAnExchange", NoiseOnlyAnswer(), true}),
    [](const ::testing::TestParamInfo<VanishCase>& info) { return std::string(info.param.name); });

// An answer belongs to its request. The first frame meets the fault; the
// request after it is posted as soon as the first reply is stored. The
// faulty exchange stores the empty package or the complete answer that the
// device sent for that request (noise bytes included), never a byte of
// another answer; the next exchange gets its own answer. The emulator's
// default answers: a short request's first payload byte plus one; for a
// long one head 2, the first payload byte and the count, the payload, the
// checksum and the closing byte 3.
struct OwnAnswerCase {
  const char* name;
  std::vector<std::string> fault;  // emulator options for the first frame
  std::vector<int> faultyRequest;
  std::vector<Reply> faultyMayStore;
  std::vector<int> nextRequest;
  Reply nextReply;
};
void PrintTo(const OwnAnswerCase& c, std::ostream* os) { *os << c.name; }

// Late by clearly more than a read's 50 ms; a server held up on a loaded
// machine may still catch it whole in its own read.
std::vector<OwnAnswerCase> OwnAnswerCases() {
  return {
      {"Silent", {"--silent"}, kShort, {kEmpty}, kNextShort, kNextShortOwn},
      {"SilentLong", {"--silent"}, kLong, {kEmpty}, kNextLong, kNextLongOwn},
      {"Late", {"--delay-ms", "80"}, kShort, {kEmpty, kShortOwn}, kNextShort, kNextShortOwn},
      {"LateLong", {"--delay-ms", "80"}, kLong, {kEmpty, kLongOwn}, kNextLong, kNextLongOwn},
      // Waited out by the quarantine, up to 1 s late.
      {"QuarterSecondLate", {"--delay-ms", "250"}, kShort, {kEmpty}, kNextShort, kNextShortOwn},
      {"OneSecondLateLong", {"--delay-ms", "1000"}, kLong, {kEmpty}, kNextLong, kNextLongOwn},
      {"PartialHead", {"--partial", "2"}, kLong, {kEmpty}, kNextLong, kNextLongOwn},
      {"PartialTail", {"--partial", "4"}, kLong, {kEmpty}, kNextLong, kNextLongOwn},
      // 160 161 6: the first noise byte is the whole short answer.
      {"Noise", {"--noise", "2"}, kShort, {kEmpty, {0, 1, 160, 0}}, kNextShort, kNextShortOwn},
      // Head 160 161 2 announces 2 tail bytes, and 7 2 7 9 are there.
      {"NoiseLong", {"--noise", "2"}, kLong, {kEmpty, {0, 6, 160, 161, 2, 7, 2, 7, 9}},
       kNextLong, kNextLongOwn},
      {"ExtraBytes", {"--extra", "4"}, kShort, {kEmpty, kShortOwn}, kNextShort, kNextShortOwn},
      {"ExtraBytesLong", {"--extra", "4"}, kLong, {kEmpty, kLongOwn}, kNextLong, kNextLongOwn},
      {"OversizeCount", {"--oversize", "255"}, kLong, {kEmpty}, kNextShort, kNextShortOwn},
  };
}

class OwnAnswer : public ::testing::TestWithParam<OwnAnswerCase> {
 protected:
  void Check(bool windowsServer) {
    const OwnAnswerCase& c = GetParam();
    RelayConfig config;
    config.windowsServer = windowsServer;
    config.emulatorOptions = c.fault;
    config.emulatorOptions.insert(config.emulatorOptions.end(), {"--fault-frames", "1"});
    RelayFixture relay(config);
    ASSERT_TRUE(relay.Start()) << relay.Error();

    std::vector<Reply> replies;
    if (windowsServer) {
      const testsupport::ProgramResult run =
          Probe({"exchange", Csv(c.faultyRequest), Csv(c.nextRequest)});
      ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
      std::size_t start = 0;
      const std::string out = RelayFixture::UnixLineEnds(run.out);
      for (std::size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1) {
        replies.push_back(ParseReply(out.substr(start, end - start)));
      }
    } else {
      for (const std::vector<int>& request : {c.faultyRequest, c.nextRequest}) {
        ASSERT_EQ(Post(Package(request), kStartMs), PostOutcome::Posted);
        DataPackage reply = {};
        ASSERT_TRUE(Fetch(reply, kExchangeBoundMs)) << "the exchange did not end";
        replies.push_back(Elements(reply));
      }
    }
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_NE(std::find(c.faultyMayStore.begin(), c.faultyMayStore.end(), replies[0]),
              c.faultyMayStore.end())
        << "the faulty exchange stored " << ::testing::PrintToString(replies[0]);
    EXPECT_EQ(replies[1], c.nextReply);
    ASSERT_TRUE(relay.WaitForFrames(2, kExchangeBoundMs));
    EXPECT_EQ(relay.Frames(), (Frames{c.faultyRequest, c.nextRequest}));
    EXPECT_EQ(relay.ServerErr(), "");
    const std::vector<Dump> dumps = ParseDumps(relay.ServerOut());
    EXPECT_EQ(CountDumps(dumps, Dump::Notice), replies[0] == kEmpty ? 1u : 0u);

    if (windowsServer) {
      EXPECT_EQ(Probe({"shutdown"}).exitCode, 0);
      EXPECT_EQ(relay.WaitForServerExit(kStartMs * 3).exitCode, 0);
    } else {
      ExpectCleanShutdown(relay, 2);
    }
  }
};

TEST_P(OwnAnswer, FaultyExchangeStoresNoOtherAnswerAndTheNextGetsItsOwn) { Check(false); }

INSTANTIATE_TEST_SUITE_P(
    Robustness, OwnAnswer, ::testing::ValuesIn(OwnAnswerCases()),
    [](const ::testing::TestParamInfo<OwnAnswerCase>& info) { return std::string(info.param.name); });

// server.exe under Wine: PurgeComm and ReadFile's own time-out.
class WineOwnAnswer : public OwnAnswer {};

TEST_P(WineOwnAnswer, FaultyExchangeStoresNoOtherAnswerAndTheNextGetsItsOwn) {
  if (!WineSuiteReady()) {
    GTEST_SKIP() << "SKIPPED: needs the Wine fixture, server.exe and robust_probe.exe";
  }
  Check(true);
}

std::vector<OwnAnswerCase> WineOwnAnswerCases() {
  std::vector<OwnAnswerCase> cases;
  for (const OwnAnswerCase& c : OwnAnswerCases()) {
    const std::string name = c.name;
    if (name == "Late" || name == "LateLong" || name == "PartialTail" || name == "ExtraBytes" ||
        name == "QuarterSecondLate" || name == "OneSecondLateLong") {
      cases.push_back(c);
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(
    Wine, WineOwnAnswer, ::testing::ValuesIn(WineOwnAnswerCases()),
    [](const ::testing::TestParamInfo<OwnAnswerCase>& info) { return std::string(info.param.name); });

// After an answer that broke off the server drops what the line brings

}  // namespace
}  // namespace robusttest
