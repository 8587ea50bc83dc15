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
#include <vector>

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

// A controller that answers the first request late (or never) keeps the
// real server on that request longer than the session's time-out: the
// session gives up by its time-out, within the module's margin, with
// vantrix:timeout, and the answer the server stores later reaches no one:
// the next exchanges of the same session get their own answers.
constexpr double kTimeoutMarginS = 0.010;

struct LateCase {
  const char* name;
  std::vector<std::string> emulatorOptions;
  double seconds;
};
void PrintTo(const LateCase& c, std::ostream* os) { *os << c.name; }

class LateController : public ::testing::TestWithParam<LateCase> {};

TEST_P(LateController, TimesOutByItsTimeAndItsAnswerReachesNoOne) {
  const LateCase& c = GetParam();
  testsupport::RelayConfig config;
  config.emulatorOptions = c.emulatorOptions;
  RelayFixture relay(config);
  ASSERT_TRUE(relay.Start()) << relay.Error() << relay.ServerErr();
  char code[640];
  std::snprintf(code, sizeof(code),
                "t = tic; try; vantrix_exchange([17 1 65 83], 'Timeout', %g); "
                "printf('answered\\n'); catch err; printf('%%s %%.4f\\n', err.identifier, toc(t)); "
                "end; printf('next %%s\\n', mat2str(vantrix_exchange([17 1 70 88]))); "
                "printf('then %%s\\n', mat2str(vantrix_exchange([18 2 9 100 129])));",
                c.seconds);
  Program octave;
  ASSERT_TRUE(octave.Start(octavetest::OctaveCommand(code)));
  const ProgramResult result = relay.AwaitPrograms({&octave}, 120000)[0];
  ASSERT_FALSE(result.timedOut) << result.out << result.err;

  char identifier[64] = "";
  double elapsed = -1;
  ASSERT_EQ(std::sscanf(result.out.c_str(), "%63s %lf", identifier, &elapsed), 2)
      << result.out << result.err;
  EXPECT_STREQ(identifier, "vantrix:timeout") << result.out;
  EXPECT_GE(elapsed, c.seconds) << "ended before its time-out";
  EXPECT_LE(elapsed, c.seconds + kTimeoutMarginS) << "ran past its time-out";
  EXPECT_NE(result.out.find("\nnext 71\nthen [2 9 2 9 100 120]\n"), std::string::npos)
      << "the next exchanges got another answer: " << result.out << result.err;
}

INSTANTIATE_TEST_SUITE_P(
    RealServer, LateController,
    ::testing::Values(
        // The server waits out its late bound (1 s): a time-out just short
        // of it must not become the bad reply stored at the bound.
        LateCase{"SilentFirstFrame", {"--silent", "--fault-frames", "1"}, 0.95},
        LateCase{"LateFirstFrame", {"--delay-ms", "400", "--fault-frames", "1"}, 0.2},
        LateCase{"ShortTimeout", {"--delay-ms", "200", "--fault-frames", "1"}, 0.03}),
    [](const ::testing::TestParamInfo<LateCase>& info) { return std::string(info.param.name); });

}  // namespace
