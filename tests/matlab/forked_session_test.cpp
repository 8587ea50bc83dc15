// An Octave session that forks after it used the module (fork(), as the
// parallel package's workers are made): parent and child exchange at once,
// the device slow enough for the two posts to meet, with the one that
// posted first stopped meanwhile or fetching late with its ticket. Neither
// ever takes the other's answer for its own: it gets its own answer or
// vantrix:lost (status 6). A child killed while it holds the ready signal
// is seen ended by the server while the parent lives on.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <string>

#include "exchange_in_octave.h"

namespace exchangetest {
namespace {

constexpr int kRounds = 50;

struct ForkedCase {
  const char* name;
  const char* schedule;     // forked_answers.m
  const char* parentLost;  // what the parent gets when its answer was overwritten
};
void PrintTo(const ForkedCase& c, std::ostream* os) { *os << c.name; }

class ForkedSessionInOctave : public ExchangeInOctave,
                              public ::testing::WithParamInterface<ForkedCase> {};

TEST_P(ForkedSessionInOctave, NeitherSideGetsTheOthersAnswer) {
  const ForkedCase& c = GetParam();
  StartRelay({"--delay-ms", "30"});
  const ProgramResult octave = OctaveBeside("forked_answers(" + std::to_string(kRounds) + ", '" +
                                            c.schedule + "');");
  EXPECT_EQ(octave.exitCode, 0) << octave.err;
  // side -> outcome -> rounds
  std::map<std::string, std::map<std::string, int>> outcomes;
  std::istringstream lines(octave.out);
  for (std::string side, outcome; lines >> side;) {
    int round = 0;
    lines >> round;
    std::getline(lines >> std::ws, outcome);
    ++outcomes[side][outcome];
  }
  std::map<std::string, int>& parent = outcomes["parent"];
  std::map<std::string, int>& child = outcomes["child"];
  EXPECT_EQ(parent["own"] + parent[c.parentLost], kRounds) << octave.out << octave.err;
  EXPECT_EQ(child["own"], kRounds) << octave.out << octave.err;
  EXPECT_EQ(parent["wrong"] + child["wrong"], 0) << octave.out;
  // The schedule did put the two posts together: the parent's answer was
  // overwritten by the child's request (in most rounds; a loaded machine
  // may let the parent fetch its answer before the child's post).
  EXPECT_GT(parent[c.parentLost], 0) << octave.out;
}

INSTANTIATE_TEST_SUITE_P(
    Schedules, ForkedSessionInOctave,
    ::testing::Values(ForkedCase{"ThePosterStopped", "stopped", "vantrix:lost"},
                      ForkedCase{"ThePosterFetchingLate", "ticket", "status 6"}),
    [](const ::testing::TestParamInfo<ForkedCase>& info) { return std::string(info.param.name); });

TEST_F(ForkedSessionInOctave, AChildKilledHoldingTheReadySignalLeavesTheParentServed) {
  constexpr int kKillRounds = 20;
  StartRelay({"--delay-ms", "30"});
  const ProgramResult octave =
      OctaveBeside("forked_taker_killed(" + std::to_string(kKillRounds) + ");");
  EXPECT_EQ(octave.exitCode, 0) << octave.err;
  int own = 0;
  std::istringstream lines(octave.out);
  for (std::string line; std::getline(lines, line);) {
    char outcome[64] = {};
    int round = 0;
    double seconds = 0;
    if (std::sscanf(line.c_str(), "round %d %63s %lf", &round, outcome, &seconds) == 3 &&
        std::string(outcome) == "own") {
      ++own;
    }
  }
  EXPECT_EQ(own, kKillRounds) << octave.out << octave.err;
  // The kill met the child inside its hold in some rounds at least.
  const std::string out = relay->ServerOut();
  EXPECT_NE(out.find("\nA client ended before posting its request: ready again.\n"),
            std::string::npos)
      << out;
}

}  // namespace
}  // namespace exchangetest
