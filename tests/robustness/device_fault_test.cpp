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
#include "relay_fixture.h"
#include "robust_helpers.h"
#include "wine_helpers.h"

namespace robusttest {
namespace {

using testsupport::RelayConfig;
using testsupport::RelayFixture;
using Frames = std::vector<std::vector<int>>;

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

void ExpectCleanShutdown(RelayFixture& relay, std::size_t cycles, const std::string& err = "") {
  ASSERT_TRUE(RequestShutdown());
  const testsupport::ProgramResult end = relay.WaitForServerExit(kStartMs);
  EXPECT_EQ(end.exitCode, 0) << end.err;
  EXPECT_EQ(end.err, err);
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
    cpuStart = CpuTimeMs(server);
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
    cpuStart = CpuTimeMs(server);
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
  const std::int64_t cpu = CpuTimeMs(server) - cpuStart;
  std::printf("  %s: %lld ms CPU in %lld ms on the dead line\n", c.name,
              static_cast<long long>(cpu), static_cast<long long>(wall));
  // A read loop that retried on end of file would burn its 50 ms limit on
  // every read: about as much CPU as wall time.
  EXPECT_LE(cpu, wall / 2 + 200) << "the server spins on the dead line";
  // Inside the quarantine a read fails; between exchanges the next write.
  const std::string failure = c.insideAnExchange
                                  ? "\nCan't read from com port.\nReadFile failed with error 5.\n"
                                  : "\nCan't write to com port.\nWriteFile failed with error 5.\n";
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
using Reply = std::vector<int>;
const Reply kEmpty = {0, 0, 0};

struct OwnAnswerCase {
  const char* name;
  std::vector<std::string> fault;  // emulator options for the first frame
  std::vector<int> faultyRequest;
  std::vector<Reply> faultyMayStore;
  std::vector<int> nextRequest;
  Reply nextReply;
};
void PrintTo(const OwnAnswerCase& c, std::ostream* os) { *os << c.name; }

const std::vector<int> kShort = {17, 1, 5, 23};       // answered with 6
const std::vector<int> kNextShort = {17, 1, 9, 27};   // answered with 10
const std::vector<int> kLong = {18, 2, 7, 9, 36};     // 2 7 2 7 9 25 3
const std::vector<int> kNextLong = {18, 1, 9, 28};    // 2 9 1 9 19 3
const Reply kShortOwn = {0, 1, 6, 0};
const Reply kLongOwn = {0, 6, 2, 7, 2, 7, 9, 25, 3};
const Reply kNextShortOwn = {0, 1, 10, 0};
const Reply kNextLongOwn = {0, 5, 2, 9, 1, 9, 19, 3};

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

std::string Csv(const std::vector<int>& elements) {
  std::string text;
  for (std::size_t i = 0; i < elements.size(); ++i) {
    text += (i ? "," : "") + std::to_string(elements[i]);
  }
  return text;
}

Reply ParseReply(const std::string& line) {
  Reply reply;
  std::size_t start = 0;
  while (start < line.size()) {
    std::size_t end = line.find(' ', start);
    if (end == std::string::npos) end = line.size();
    reply.push_back(std::atoi(line.substr(start, end - start).c_str()));
    start = end + 1;
  }
  return reply;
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
// until 1 s after the request's write and 100 ms of quiet, and says so when
// it dropped bytes. The console line: "Dropped N late byte(s), the first M
// ms after the request was written."; gives N and M, or {0, -1} without it.
std::vector<std::pair<int, int>> DroppedLines(const std::string& out) {
  std::vector<std::pair<int, int>> lines;
  const std::string head = "Dropped ";
  for (std::size_t at = out.find(head); at != std::string::npos; at = out.find(head, at + 1)) {
    int count = 0, ms = -1;
    if (std::sscanf(out.c_str() + at, "Dropped %d late byte(s), the first %d ms after the request "
                                      "was written.\n\n", &count, &ms) == 2) {
      lines.push_back({count, ms});
    }
  }
  return lines;
}

struct TimedReply {
  Reply reply;
  std::int64_t ms;  // from the post to the ready signal
};

TimedReply TimedExchange(const std::vector<int>& request) {
  const std::int64_t start = NowMs();
  TimedReply result;
  EXPECT_EQ(Post(Package(request), kStartMs), PostOutcome::Posted);
  DataPackage reply = {};
  EXPECT_TRUE(Fetch(reply, kExchangeBoundMs)) << "the exchange did not end";
  result.ms = NowMs() - start;
  result.reply = Elements(reply);
  return result;
}

// A device late by anything from 60 ms to 1 s for one answer, the next
// request posted as soon as the first one's reply is stored: the late
// answer is dropped and reported, and the next request gets its own. (A
// server held up on a loaded machine may still catch a 60 ms answer whole.)
TEST(LateDevice, AnAnswerLateByUpToOneSecondNeverGoesToTheNextRequest) {
  for (int delay : {60, 120, 160, 250, 300, 500, 800, 1000}) {
    SCOPED_TRACE("late by " + std::to_string(delay) + " ms");
    RelayConfig config;
    config.emulatorOptions = {"--delay-ms", std::to_string(delay), "--fault-frames", "1"};
    RelayFixture relay(config);
    ASSERT_TRUE(relay.Start()) << relay.Error();
    const TimedReply late = TimedExchange(kShort);
    const TimedReply next = TimedExchange(kNextShort);
    EXPECT_TRUE(late.reply == kEmpty || (delay <= 80 && late.reply == kShortOwn))
        << ::testing::PrintToString(late.reply);
    EXPECT_EQ(next.reply, kNextShortOwn);
    ASSERT_TRUE(relay.WaitForFrames(2, kExchangeBoundMs));
    EXPECT_EQ(relay.Frames(), (Frames{kShort, kNextShort}));
    const auto dropped = DroppedLines(relay.ServerOut());
    if (late.reply == kEmpty) {
      ASSERT_EQ(dropped.size(), 1u) << relay.ServerOut();
      EXPECT_EQ(dropped[0].first, 1);
      // Timed from the end of the write, the device's delay from the frame's
      // arrival: never earlier, and well within the quarantine.
      EXPECT_GE(dropped[0].second, delay - 5);
      EXPECT_LE(dropped[0].second, delay + 400);
      EXPECT_GE(late.ms, 1000);
    } else {
      EXPECT_TRUE(dropped.empty());
    }
    std::printf("  late by %4d ms: reply %s in %lld ms, dropped %s; next %s in %lld ms\n", delay,
                ::testing::PrintToString(late.reply).c_str(), static_cast<long long>(late.ms),
                dropped.empty() ? "none" : (std::to_string(dropped[0].second) + " ms late").c_str(),
                ::testing::PrintToString(next.reply).c_str(), static_cast<long long>(next.ms));
    EXPECT_EQ(relay.ServerErr(), "");
    ExpectCleanShutdown(relay, 2);
  }
}

// Always 250 ms late, with a distinct answer to each request: each request
// gets the empty package, never an answer to an earlier one.
TEST(LateDevice, AlwaysLateNeverHandsAnEarlierAnswerOn) {
  RelayConfig config;
  config.emulatorOptions = {"--delay-ms", "250"};
  RelayFixture relay(config);
  ASSERT_TRUE(relay.Start()) << relay.Error();
  Frames sent;
  for (int k = 1; k <= 10; ++k) {
    const std::vector<int> request = {17, 1, 10 * k, 18 + 10 * k};  // answered 10 k + 1
    const TimedReply got = TimedExchange(request);
    EXPECT_EQ(got.reply, kEmpty) << "exchange " << k;
    EXPECT_GE(got.ms, 1000) << "exchange " << k;
    sent.push_back(request);
  }
  ASSERT_TRUE(relay.WaitForFrames(sent.size(), kExchangeBoundMs));
  EXPECT_EQ(relay.Frames(), sent);
  const auto dropped = DroppedLines(relay.ServerOut());
  ASSERT_EQ(dropped.size(), sent.size());
  for (const auto& line : dropped) {
    EXPECT_EQ(line.first, 1);
    EXPECT_GE(line.second, 245);
    EXPECT_LE(line.second, 650);
  }
  EXPECT_EQ(relay.ServerErr(), "");
  ExpectCleanShutdown(relay, sent.size());
}

// The port goes (the emulator killed, its link removed, as an adapter
// pulled out) and comes back (a new emulator behind the same link). The
// failure is reported once, with the platform's code; meanwhile every
// request gets the empty package at once; once the port is there again the
// same server process says so and relays its answers.
const char kBackLine[] = "\nCom port open again.\n";
constexpr std::int64_t kAwayBoundMs = 150;

std::size_t Occurrences(const std::string& text, const std::string& what) {
  std::size_t count = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
    ++count;
  }
  return count;
}

TEST(PortLost, ReportedOnceAnsweredAtOnceWhileAwayAndReopenedWhenBack) {
  RelayConfig config;
  config.throughLink = true;
  RelayFixture relay(config);
  ASSERT_TRUE(relay.Start()) << relay.Error();
  const pid_t server = relay.Server().Pid();
  EXPECT_EQ(TimedExchange(kShort).reply, kShortOwn);

  relay.LoseEmulator();
  std::int64_t slowest = 0;
  for (int i = 0; i < 5; ++i) {
    const TimedReply away = TimedExchange(kShort);
    EXPECT_EQ(away.reply, kEmpty) << "exchange " << i << " while away";
    EXPECT_LT(away.ms, kAwayBoundMs) << "exchange " << i << " while away";
    slowest = std::max(slowest, away.ms);
  }
  std::printf("  port away: the slowest of 5 exchanges took %lld ms\n",
              static_cast<long long>(slowest));
  const std::string failure = "\nCan't write to com port.\nWriteFile failed with error 5.\n";
  EXPECT_EQ(relay.ServerErr(), failure);
  EXPECT_EQ(Occurrences(relay.ServerOut(), kBackLine), 0u);

  ASSERT_TRUE(relay.BringEmulatorBack()) << relay.Error();
  EXPECT_EQ(TimedExchange(kNextShort).reply, kNextShortOwn);
  EXPECT_EQ(TimedExchange(kLong).reply, kLongOwn);
  ASSERT_TRUE(relay.WaitForFrames(2, kExchangeBoundMs));
  EXPECT_EQ(relay.Frames(), (Frames{kNextShort, kLong}));
  EXPECT_EQ(relay.Server().Pid(), server);
  EXPECT_TRUE(relay.ServerRunning());
  EXPECT_EQ(Occurrences(relay.ServerOut(), kBackLine), 1u) << relay.ServerOut();
  EXPECT_EQ(CountDumps(ParseDumps(relay.ServerOut()), Dump::Notice), 5u);
  ExpectCleanShutdown(relay, 8, failure);
}

// The port comes back reset, at 9600 7E2 with flow control, canonical
// input and echo (--foreign-line, as BringEmulatorBack starts it): after
// the next exchange the line reads back 115200 8N1 raw from the device's
// side.
TEST(PortLost, TheLineIsSetAgainWhenThePortComesBack) {
  RelayConfig config;
  config.throughLink = true;
  const std::string report = (std::filesystem::temp_directory_path() /
                              ("port-back-report-" + std::to_string(getpid()))).string();
  config.emulatorOptions = {"--line-report", report};
  RelayFixture relay(config);
  ASSERT_TRUE(relay.Start()) << relay.Error();
  EXPECT_EQ(TimedExchange(kShort).reply, kShortOwn);
  relay.LoseEmulator();
  EXPECT_EQ(TimedExchange(kShort).reply, kEmpty) << "while away";
  std::filesystem::remove(report);
  ASSERT_TRUE(relay.BringEmulatorBack()) << relay.Error();
  EXPECT_EQ(TimedExchange(kNextShort).reply, kNextShortOwn);
  const std::string line = testsupport::LastReportLine(report);
  std::filesystem::remove(report);
  ASSERT_FALSE(line.empty()) << "the device that came back reported no line settings";
  EXPECT_EQ(testsupport::LineMismatches(line), "") << line;
}

// server.exe under Wine: Wine's ReadFile on a COM port whose terminal lost
// its other end still ends by its time-out with nothing, WriteFile fails
// with ERROR_NOT_READY (21), and the port opens again by its name once
// dosdevices/com3 leads to a new terminal.
TEST(WinePortLost, ReportedOnceAnsweredAtOnceWhileAwayAndReopenedWhenBack) {
  if (!WineSuiteReady()) {
    GTEST_SKIP() << "SKIPPED: needs the Wine fixture, server.exe and robust_probe.exe";
  }
  RelayConfig config;
  config.windowsServer = true;
  RelayFixture relay(config);
  ASSERT_TRUE(relay.Start()) << relay.Error();
  testsupport::ProgramResult run = Probe({"exchange", Csv(kShort)});
  EXPECT_EQ(run.out, "0 1 6 0\n") << run.err;

  relay.LoseEmulator();
  const std::string request = Csv(kShort);
  run = Probe({"timed-exchange", request, request, request, request, request});
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
  const std::string out = RelayFixture::UnixLineEnds(run.out);
  std::size_t lines = 0;
  for (std::size_t start = 0, end; (end = out.find('\n', start)) != std::string::npos;
       start = end + 1, ++lines) {
    int ms = -1;
    const std::string line = out.substr(start, end - start);
    EXPECT_EQ(std::sscanf(line.c_str(), "0 0 0 in %d ms", &ms), 1) << line;
    EXPECT_GE(ms, 0) << line;
    EXPECT_LT(ms, kAwayBoundMs) << line;
  }
  EXPECT_EQ(lines, 5u) << out;
  std::printf("  port away under Wine:\n%s", out.c_str());
  const std::string failure = "\nCan't write to com port.\nWriteFile failed with error 21.\n";
  EXPECT_TRUE(relay.WaitForServerOutput(failure, kStartMs, true)) << relay.ServerErr();

  ASSERT_TRUE(relay.BringEmulatorBack()) << relay.Error();
  run = Probe({"exchange", Csv(kNextShort), Csv(kLong)});
  EXPECT_EQ(RelayFixture::UnixLineEnds(run.out), "0 1 10 0\n0 6 2 7 2 7 9 25 3\n") << run.err;
  ASSERT_TRUE(relay.WaitForFrames(2, kExchangeBoundMs));
  EXPECT_EQ(relay.Frames(), (Frames{kNextShort, kLong}));
  EXPECT_TRUE(relay.ServerRunning());
  EXPECT_EQ(Occurrences(relay.ServerOut(), kBackLine), 1u) << relay.ServerOut();

  EXPECT_EQ(Probe({"shutdown"}).exitCode, 0);
  const testsupport::ProgramResult end = relay.WaitForServerExit(kStartMs * 3);
  EXPECT_EQ(end.exitCode, 0);
  EXPECT_EQ(end.err, failure);
  EXPECT_EQ(CountDumps(ParseDumps(end.out), Dump::Notice), 5u);
}

}  // namespace
}  // namespace robusttest
