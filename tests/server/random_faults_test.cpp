// The emulator's seeded faults (--fault-seed, --fault-rates): the same
// seed gives the same fault for the n-th frame, each kind comes at about
// its rate and only where it applies, and each is applied as it says.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "emulator/answer.h"
#include "emulator/random_faults.h"

namespace {

using emulator::FaultKind;
using emulator::FaultRates;
using emulator::FrameFault;
using emulator::RandomFaults;

// Six equal rates, so their sum is six times `rate`: 0.05 leaves about 70 % of long answers
// unharmed, and 1.0 / 6 brings the sum to 1. A sum above 1 is refused when rates are parsed.
FaultRates EveryKind(double rate) {
  FaultRates rates;
  rates.silent = rates.late = rates.partial = rates.noise = rates.badChecksum = rates.oversize =
      rate;
  return rates;
}

// Builds a new generator on each call, so the result rests on the arguments alone. Short and long
// answers alternate, starting with a short one, each given a length of 10 bytes.
std::vector<FrameFault> Draw(std::uint64_t seed, const FaultRates& rates, int frames) {
  RandomFaults faults(seed, rates);
  std::vector<FrameFault> drawn;
  for (int i = 0; i < frames; ++i) drawn.push_back(faults.Next(i % 2 == 1, 10));
  return drawn;
}

// The amounts are compared as well as the kinds, since two runs could agree on Partial yet cut at
// different bytes. The size check comes first to keep b[i] in range.
bool Same(const std::vector<FrameFault>& a, const std::vector<FrameFault>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].kind != b[i].kind || a[i].amount != b[i].amount) return false;
  }
  return true;
}

TEST(RandomFaults, TheSameSeedGivesTheSameFaultForEveryFrame) {
  const FaultRates rates = EveryKind(0.05);
  EXPECT_TRUE(Same(Draw(7, rates, 2000), Draw(7, rates, 2000)));
  EXPECT_FALSE(Same(Draw(7, rates, 2000), Draw(8, rates, 2000)));
}

TEST(RandomFaults, EachKindComesAtAboutItsRateAndOnlyWhereItApplies) {
  const int frames = 40000;
  // With a fixed seed the counts repeat from run to run, so the tolerances below cannot pass once
  // and fail the next time.
  RandomFaults faults(11, EveryKind(0.05));
  std::map<FaultKind, int> shortCounts, longCounts;
  for (int i = 0; i < frames; ++i) {
    const bool longAnswer = i % 2 == 1;
    const FrameFault fault = faults.Next(longAnswer, 10);
    ++(longAnswer ? longCounts : shortCounts)[fault.kind];
    switch (fault.kind) {
      case FaultKind::Late:
        EXPECT_GE(fault.amount, 1);
        EXPECT_LE(fault.amount, 1000);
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
  for (FaultKind kind : {FaultKind::Silent, FaultKind::Late, FaultKind::Partial, FaultKind::Noise}) {
    // The spread to expect is about 31 (the square root of 20,000 × 0.05 × 0.95), so 200 leaves
    // wide room for another seed while still catching a wrong rate.
    EXPECT_NEAR(shortCounts[kind], 1000, 200) << emulator::FaultName(kind);
    EXPECT_NEAR(longCounts[kind], 1000, 200) << emulator::FaultName(kind);
  }
  for (FaultKind kind : {FaultKind::BadChecksum, FaultKind::Oversize}) {
    EXPECT_EQ(shortCounts[kind], 0) << "a short answer has no " << emulator::FaultName(kind);
    EXPECT_NEAR(longCounts[kind], 1000, 200) << emulator::FaultName(kind);
  }
  // A command without an answer meets no fault.
  RandomFaults always(3, EveryKind(1.0 / 6));
  // The length of 0 is what rules faults out here: at these rates a short answer with bytes in it
  // would meet one in about four frames of six.
  for (int i = 0; i < 100; ++i) EXPECT_EQ(always.Next(false, 0).kind, FaultKind::None);
}

TEST(RandomFaults, AppliedAsTheyAre) {
  // The last byte is the sum of those before it: 17 + 1 + 70 = 88. The longer frame below wraps at
  // 256: 320 becomes 64.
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
  // Late alters no byte; its 300 leaves no trace in what Apply returns.
  EXPECT_EQ(RandomFaults::Apply({FaultKind::Late, 300}, frame, answer), answer);
}

TEST(RandomFaults, RatesAreParsedOrRefused) {
  FaultRates rates;
  std::string error;
  ASSERT_TRUE(emulator::ParseFaultRates("silent=0.25,checksum=0.5", rates, error)) << error;
  // 0.25 and 0.5 are exact in binary, so comparing doubles for equality holds.
  EXPECT_EQ(rates.silent, 0.25);
  EXPECT_EQ(rates.badChecksum, 0.5);
  EXPECT_EQ(rates.late, 0.0);
  // The last case has two rates that are each in range but add up to 1.2.
  for (const char* bad : {"loud=0.1", "silent", "silent=2", "silent=-0.1", "silent=x",
                          "silent=0.6,late=0.6"}) {
    // Without this, the message of one refusal would satisfy the check for the next.
    error.clear();
    EXPECT_FALSE(emulator::ParseFaultRates(bad, rates, error)) << bad;
    EXPECT_FALSE(error.empty()) << bad;
  }
}

}  // namespace
