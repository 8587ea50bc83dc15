// The emulator's seeded faults (--fault-seed, --fault-rates): the same
// seed gives the same fault for the n-th frame, each kind comes at about
// its rate and only where it applies, and each is applied as it says; and
// the real emulator behind the real server meets exactly those faults.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "emulator/answer.h"
#include "emulator/random_faults.h"
#include "relay_fixture.h"
#include "server_helpers.h"

namespace {

using emulator::FaultKind;
using emulator::FaultRates;
using emulator::FrameFault;
using emulator::RandomFaults;

FaultRates EveryKind(double rate) {
  FaultRates rates;
  rates.silent = rates.late = rates.partial = rates.noise = rates.badChecksum = rates.oversize =
      rates.slow = rates.hangUp = rate;
  return rates;
}

std::vector<FrameFault> Draw(std::uint64_t seed, const FaultRates& rates, int frames) {
  RandomFaults faults(seed, rates);
  std::vector<FrameFault> drawn;
  for (int i = 0; i < frames; ++i) drawn.push_back(faults.Next(i % 2 == 1, 10));
  return drawn;
}

bool Same(const std::vector<FrameFault>& a, const std::vector<FrameFault>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].kind != b[i].kind || a[i].amount != b[i].amount || a[i].delayMs != b[i].delayMs) {
      return false;
    }
  }
  return true;
}

TEST(RandomFaults, TheSameSeedGivesTheSameFaultForEveryFrame) {
  const FaultRates rates = EveryKind(0.05);
  EXPECT_TRUE(Same(Draw(7, rates, 2000), Draw(7, rates, 2000)));
  EXPECT_FALSE(Same(Draw(7, rates, 2000), Draw(8, rates, 2000)));
  // Slow and hangup, drawn last, leave every other kind where a mix
  // without them puts it: an older seed's run replays.
  FaultRates older = rates;
  older.slow = older.hangUp = 0;
  const std::vector<FrameFault> without = Draw(7, older, 2000);
  const std::vector<FrameFault> with = Draw(7, rates, 2000);
  for (std::size_t i = 0; i < with.size(); ++i) {
    if (with[i].kind == FaultKind::Slow || with[i].kind == FaultKind::HangUp) {
      EXPECT_EQ(without[i].kind, FaultKind::None) << "frame " << i;
    } else {
      EXPECT_EQ(without[i].kind, with[i].kind) << "frame " << i;
      EXPECT_EQ(without[i].amount, with[i].amount) << "frame " << i;
    }
  }
}

TEST(RandomFaults, EachKindComesAtAboutItsRateAndOnlyWhereItApplies) {
  const int frames = 40000;
  RandomFaults faults(11, EveryKind(0.05));
  std::map<FaultKind, int> shortCounts, longCounts;
  // A hang-up before its answer is due, and one after it came.
  int hangUpsBeforeTheAnswer = 0, hangUpsAfterIt = 0;
  for (int i = 0; i < frames; ++i) {
    const bool longAnswer = i % 2 == 1;
    const FrameFault fault = faults.Next(longAnswer, 10);
    ++(longAnswer ? longCounts : shortCounts)[fault.kind];
    switch (fault.kind) {
      case FaultKind::Late:
        EXPECT_GE(fault.amount, 1);
        EXPECT_LE(fault.amount, 1000);
        EXPECT_EQ(fault.delayMs, fault.amount);
        break;
      case FaultKind::Slow:  // inside the server's 50 ms read
        EXPECT_GE(fault.amount, 5);
        EXPECT_LE(fault.amount, 45);
        EXPECT_EQ(fault.delayMs, fault.amount);
        break;
      case FaultKind::HangUp:
        EXPECT_GE(fault.amount, 0);
        EXPECT_LE(fault.amount, 30);
        EXPECT_GE(fault.delayMs, 5);
        EXPECT_LE(fault.delayMs, 45);
        ++(fault.amount < fault.delayMs ? hangUpsBeforeTheAnswer : hangUpsAfterIt);
        break;
      case FaultKind::Partial:
        EXPECT_GE(fault.amount, 0);
        EXPECT_LT(fault.amount, 10) << "a partial answer misses at least one byte";
        break;
      case FaultKind::Noise:
        EXPECT_GE(fault.amount, 1);
        EXPECT_LE(fault.amount, 3);
        break;
      case FaultKind::Oversize:
        EXPECT_GE(fault.amount, 125);
        EXPECT_LE(fault.amount, 255);
        break;
      default:
        break;
    }
  }
  // 20,000 frames of each shape, 5 % each: 1,000 expected.
  for (FaultKind kind : {FaultKind::Silent, FaultKind::Late, FaultKind::Partial, FaultKind::Noise,
                         FaultKind::Slow, FaultKind::HangUp}) {
    EXPECT_NEAR(shortCounts[kind], 1000, 200) << emulator::FaultName(kind);
    EXPECT_NEAR(longCounts[kind], 1000, 200) << emulator::FaultName(kind);
  }
  for (FaultKind kind : {FaultKind::BadChecksum, FaultKind::Oversize}) {
    EXPECT_EQ(shortCounts[kind], 0) << "a short answer has no " << emulator::FaultName(kind);
    EXPECT_NEAR(longCounts[kind], 1000, 200) << emulator::FaultName(kind);
  }
  // The moment of a hang-up and its answer's delay are drawn apart: most
  // hang-ups come while the answer is still on its way, some after it.
  EXPECT_GT(hangUpsBeforeTheAnswer, hangUpsAfterIt);
  EXPECT_GT(hangUpsAfterIt, 200);
  // A command without an answer meets no fault.
  RandomFaults always(3, EveryKind(1.0 / 8));
  for (int i = 0; i < 100; ++i) EXPECT_EQ(always.Next(false, 0).kind, FaultKind::None);
}

TEST(RandomFaults, AppliedAsTheyAre) {
  const std::vector<std::uint8_t> frame = {17, 1, 70, 88};
  const std::vector<std::uint8_t> answer = {71};
  EXPECT_TRUE(RandomFaults::Apply({FaultKind::Silent, 0}, frame, answer).empty());
  const std::vector<std::uint8_t> longFrame = {18, 2, 200, 100, 64};
  const std::vector<std::uint8_t> longAnswer = {2, 200, 2, 200, 100, 246, 3};
  EXPECT_EQ(RandomFaults::Apply({FaultKind::Partial, 4}, longFrame, longAnswer),
            (std::vector<std::uint8_t>{2, 200, 2, 200}));
  // Noise bytes follow the first payload byte: 160 + (70 + i) mod 32.
  EXPECT_EQ(RandomFaults::Apply({FaultKind::Noise, 2}, frame, answer),
            (std::vector<std::uint8_t>{166, 167, 71}));
  // Late, slow and hangup keep the answer as it is: only its time moves.
  for (FaultKind kind : {FaultKind::Late, FaultKind::Slow, FaultKind::HangUp}) {
    EXPECT_EQ(RandomFaults::Apply({kind, 30, 30}, frame, answer), answer)
        << emulator::FaultName(kind);
    EXPECT_EQ(RandomFaults::Apply({kind, 30, 30}, longFrame, longAnswer), longAnswer)
        << emulator::FaultName(kind);
  }
}

TEST(RandomFaults, RatesAreParsedOrRefused) {
  FaultRates rates;
  std::string error;
  ASSERT_TRUE(emulator::ParseFaultRates("silent=0.25,checksum=0.5", rates, error)) << error;
  EXPECT_EQ(rates.silent, 0.25);
  EXPECT_EQ(rates.badChecksum, 0.5);
  EXPECT_EQ(rates.late, 0.0);
  ASSERT_TRUE(emulator::ParseFaultRates("slow=0.125,hangup=0.0625", rates, error)) << error;
  EXPECT_EQ(rates.slow, 0.125);
  EXPECT_EQ(rates.hangUp, 0.0625);
  EXPECT_EQ(rates.silent, 0.0) << "each parse starts from no faults";
  for (const char* bad : {"loud=0.1", "silent", "silent=2", "silent=-0.1", "silent=x",
                          "silent=0.6,late=0.6", "slow=0.5,hangup=0.6", "hangup"}) {
    error.clear();
    EXPECT_FALSE(emulator::ParseFaultRates(bad, rates, error)) << bad;
    EXPECT_FALSE(error.empty()) << bad;
  }
}

}  // namespace

namespace {

using servertest::ChannelClient;
using servertest::Package;
using servertest::StoredElements;

struct LoggedFault {
  long frame;
  std::string kind;
  int amount;
};

std::vector<LoggedFault> ReadFaultLog(const std::string& path) {
  std::vector<LoggedFault> faults;
  std::ifstream in(path);
  std::string word, kind;
  long frame = 0;
  int amount = 0;
  while (in >> word >> frame >> kind >> amount) faults.push_back({frame, kind, amount});
  return faults;
}

// The real emulator with --fault-seed behind the real server: each
// exchange gets what its frame's fault makes of the answer (a slow answer,
// inside the server's read, relayed whole), the fault log names every
// fault met, and the faults are the ones the seed gives.
TEST(SeededEmulator, EachExchangeMeetsTheFaultItsSeedGivesAndTheLogNamesIt) {
  const std::string log = (std::filesystem::temp_directory_path() /
                           ("fault-log-" + std::to_string(getpid()))).string();
  const char* const rates = "silent=0.15,partial=0.1,noise=0.3,slow=0.15";
  testsupport::RelayConfig config;
  config.emulatorOptions = {"--fault-seed", "9", "--fault-rates", rates, "--fault-log", log};
  testsupport::RelayFixture relay(config);
  ASSERT_TRUE(relay.Start()) << relay.Error() << relay.ServerErr();

  FaultRates parsed;
  std::string error;
  ASSERT_TRUE(emulator::ParseFaultRates(rates, parsed, error)) << error;
  RandomFaults expected(9, parsed);
  ChannelClient client;
  const int exchanges = 40;
  std::map<std::string, int> met;
  for (int i = 0; i < exchanges; ++i) {
    const int p0 = 1 + i;
    const DataPackage request = Package({17, 1, p0, (18 + p0) % 256});
    DataPackage reply = {};
    ASSERT_TRUE(client.Exchange(request, reply)) << "exchange " << i;
    const FrameFault fault = expected.Next(false, 1);
    std::vector<int> want = {0, 1, p0 + 1, 0};
    // Noise in front of a short answer: its first byte could pass for the
    // answer, but the bytes right behind it put the line out of step.
    if (fault.kind == FaultKind::Silent || fault.kind == FaultKind::Partial ||
        fault.kind == FaultKind::Noise) {
      want = {0, 0, 0};
    }
    EXPECT_EQ(StoredElements(reply), want) << "exchange " << i << ", fault "
                                           << emulator::FaultName(fault.kind);
    if (fault.kind != FaultKind::None) ++met[emulator::FaultName(fault.kind)];
  }
  ASSERT_TRUE(relay.WaitForFrames(exchanges, 10000));
  relay.Stop();
  const std::vector<LoggedFault> logged = ReadFaultLog(log);
  std::filesystem::remove(log);

  RandomFaults again(9, parsed);
  std::size_t next = 0;
  for (long frame = 1; frame <= exchanges; ++frame) {
    const FrameFault fault = again.Next(false, 1);
    if (fault.kind == FaultKind::None) continue;
    ASSERT_LT(next, logged.size()) << "frame " << frame << " is not in the fault log";
    EXPECT_EQ(logged[next].frame, frame);
    EXPECT_EQ(logged[next].kind, emulator::FaultName(fault.kind));
    EXPECT_EQ(logged[next].amount, fault.amount);
    ++next;
  }
  EXPECT_EQ(next, logged.size()) << "the log names faults no frame met";
  EXPECT_GT(met["silent"] + met["partial"], 0) << "the seed gave no broken-off answer";
  EXPECT_GT(met["noise"], 0) << "the seed gave no noise";
  EXPECT_GT(met["slow"], 0) << "the seed gave no slow answer";
}

}  // namespace
