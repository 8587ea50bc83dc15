// How long vantrix_exchange takes for a given 'Timeout' inside Octave,
// against the real server stopped with SIGSTOP, which keeps the channel
// but never stores an answer: no earlier than asked, and not far later.
// Posted (the ready signal was there): vantrix:timeout. Never posted (this
// session took the ready signal with vantrix(1) first): vantrix:notReady.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <memory>
#include <string>

#include "octave_session.h"
#include "relay_fixture.h"

namespace {

using testsupport::Program;
using testsupport::ProgramResult;
using testsupport::RelayFixture;

// Generous: Octave's own pauses and a loaded machine.
constexpr double kLateMarginS = 1.5;

struct TimeoutCase {
  const char* name;
  bool postFirst;  // take the ready signal with vantrix(1) before the exchange
  double seconds;
  const char* identifier;
};
void PrintTo(const TimeoutCase& c, std::ostream* os) { *os << c.name; }

class TimeoutBounds : public ::testing::TestWithParam<TimeoutCase> {};

TEST_P(TimeoutBounds, TakesTheTimeAskedAndNotMuchMore) {
  const TimeoutCase& c = GetParam();
  RelayFixture relay;
  ASSERT_TRUE(relay.Start()) << relay.Error() << relay.ServerErr();
  relay.Server().Signal(SIGSTOP);
  char code[512];
  std::snprintf(code, sizeof(code),
                "%s t = tic; try; vantrix_exchange([17 1 65 83], 'Timeout', %g); "
                "printf('answered\\n'); catch err; printf('%%s %%.3f\\n', err.identifier, toc(t)); "
                "end",
                c.postFirst ? "printf('post %d\\n', vantrix(1, [17 1 66 84]));" : "", c.seconds);
  Program octave;
  ASSERT_TRUE(octave.Start(octavetest::OctaveCommand(code)));
  std::vector<ProgramResult> results = relay.AwaitPrograms({&octave}, 120000);
  relay.Server().Signal(SIGCONT);
  const ProgramResult& result = results[0];
  ASSERT_FALSE(result.timedOut) << result.out << result.err;

  std::string out = result.out;
  if (c.postFirst) {
    ASSERT_EQ(out.rfind("post 0\n", 0), 0u) << out << result.err;
    out = out.substr(7);
  }
  char identifier[64] = "";
  double elapsed = -1;
  ASSERT_EQ(std::sscanf(out.c_str(), "%63s %lf", identifier, &elapsed), 2) << out << result.err;
  EXPECT_STREQ(identifier, c.identifier);
  EXPECT_GE(elapsed, c.seconds) << "ended before its time-out";
  EXPECT_LE(elapsed, c.seconds + kLateMarginS) << "ignored its time-out";
}

INSTANTIATE_TEST_SUITE_P(
    StoppedServer, TimeoutBounds,
    ::testing::Values(TimeoutCase{"PostedHalfSecond", false, 0.5, "vantrix:timeout"},
                      TimeoutCase{"PostedTwoSeconds", false, 2.0, "vantrix:timeout"},
                      TimeoutCase{"NeverPostedHalfSecond", true, 0.5, "vantrix:notReady"},
                      TimeoutCase{"NeverPostedTwoSeconds", true, 2.0, "vantrix:notReady"}),
    [](const ::testing::TestParamInfo<TimeoutCase>& info) { return std::string(info.param.name); });

}  // namespace
