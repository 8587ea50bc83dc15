// vantrix(5, request [, ticket]) called the way MATLAB calls it: its checks
// with no server running, natively and, through the Windows host, in
// vantrix.mexw32 / vantrix.mexw64 (exchange_held_test.cpp takes its steps
// against a server end the suite holds). ExchangeRoundTrip runs against a
// real server started for the run.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "channel/conduit.h"
#include "platform/object_handle.h"
#include "child_process.h"
#include "exchange_mode_calls.h"
#include "gateway_cases.h"
#include "gateway_loader.h"

using namespace gatewaytest;

namespace {

// Drives mode 5 of the gateway in two ways. A table of argument lists, each with the status and
// third output it must give, is run as one named test per row, and every row is called with 0 to 3
// outputs while no server runs. A second test makes 20 exchanges with a live server, handing the
// third output back as the ticket until an answer comes. Both go through ExchangeCall, so each
// call is also held to its time bound.
struct ExchangeCase {
  const char* name;
  std::vector<Argument> arguments;
  double status;
  double third;  // the rule broken, or 0
};

// googletest finds this by argument-dependent lookup, so a failing row shows its name instead of a
// dump of the struct's bytes.
void PrintTo(const ExchangeCase& c, std::ostream* out) { *out << c.name; }

std::vector<double> Repeated(std::size_t count, double value) {
  return std::vector<double>(count, value);
}

// 132 elements whose head would be right for a length of 129.
std::vector<double> TooLong() {
  std::vector<double> values = Repeated(132, 0);
  values[0] = 17;
  values[1] = 129;
  // 17 + 129 + 129 zeros = 146, and 129 is the element count less 3, so command, length element
  // and checksum all agree and only the size can be refused.
  values[131] = 146;
  return values;
}

// Well-formed rows expect kNoServer, which shows that they passed the checks. The argument rows
// pin both sides of each bound: ticket 4294967295 passes and 4294967296 does not, slice 90 passes
// and 91 does not. A slice of 0 is accepted with ticket 7 (GivenUp) but refused with ticket 0
// (FourArguments).
const std::vector<ExchangeCase>& Cases() {
  // Most bad requests break one rule and keep the rest right, so the code reported is unambiguous:
  // Command has 19 + 1 + 65 = 85, and Value300 has 318 mod 256 = 62. LengthElement breaks two,
  // since 17 + 2 + 65 is 84 and not 83, and expects 5, so the length is judged before the
  // checksum. -0.5 counts as a fraction (8), while -1 is out of range (7).
  static const std::vector<ExchangeCase> cases = {
      {"Valid", {Scalar(5), Row(kRequest)}, kNoServer, 0},
      {"ValidLong", {Scalar(5), Row(kLongRequest)}, kNoServer, 0},
      {"ModeTruncated", {Scalar(5.9), Row(kRequest)}, kNoServer, 0},
      {"Column", {Scalar(5), Matrix(4, 1, kRequest)}, kNoServer, 0},
      {"TicketZero", {Scalar(5), Row(kRequest), Scalar(0)}, kNoServer, 0},
      {"TicketGiven", {Scalar(5), Row(kRequest), Scalar(123456)}, kNoServer, 0},
      {"LargestTicket", {Scalar(5), Row(kRequest), Scalar(4294967295.0)}, kNoServer, 0},
      {"FourArguments", {Scalar(5), Row(kRequest), Scalar(0), Scalar(0)}, kBadRequest, 1},
      {"ShortestSlice", {Scalar(5), Row(kRequest), Scalar(0), Scalar(1)}, kNoServer, 0},
      {"LongestSlice", {Scalar(5), Row(kRequest), Scalar(7), Scalar(90)}, kNoServer, 0},
      {"GivenUp", {Scalar(5), Row(kRequest), Scalar(7), Scalar(0)}, kNoServer, 0},
      {"SliceTooLong", {Scalar(5), Row(kRequest), Scalar(0), Scalar(91)}, kBadRequest, 1},
      {"FractionalSlice", {Scalar(5), Row(kRequest), Scalar(0), Scalar(2.5)}, kBadRequest, 1},
      {"FiveArguments", {Scalar(5), Row(kRequest), Scalar(0), Scalar(5), Scalar(5)}, kBadRequest, 1},
      {"NegativeTicket", {Scalar(5), Row(kRequest), Scalar(-1)}, kBadRequest, 1},
      {"FractionalTicket", {Scalar(5), Row(kRequest), Scalar(1.5)}, kBadRequest, 1},
      {"TicketTooLarge", {Scalar(5), Row(kRequest), Scalar(4294967296.0)}, kBadRequest, 1},
      {"NaNTicket", {Scalar(5), Row(kRequest), Scalar(NAN)}, kBadRequest, 1},
      {"TwoTickets", {Scalar(5), Row(kRequest), Row({1, 2})}, kBadRequest, 1},
      {"TextTicket", {Scalar(5), Row(kRequest), Text(1)}, kBadRequest, 1},
      {"TextRequest", {Scalar(5), Text(4)}, kBadRequest, 2},
      {"SparseRequest", {Scalar(5), Sparse(1, 4, {17, 1, 65, 83})}, kBadRequest, 2},
      {"TooLong", {Scalar(5), Row(TooLong())}, kBadRequest, 3},
      {"TooShort", {Scalar(5), Row({17, 0, 17})}, kBadRequest, 4},
      {"Empty", {Scalar(5), Row(std::vector<double>{})}, kBadRequest, 4},
      {"OneElement", {Scalar(5), Row({17})}, kBadRequest, 4},
      {"LengthElement", {Scalar(5), Row({17, 2, 65, 83})}, kBadRequest, 5},
      {"Command", {Scalar(5), Row({19, 1, 65, 85})}, kBadRequest, 6},
      {"Value300", {Scalar(5), Row({17, 1, 300, 62})}, kBadRequest, 7},
      {"ValueNaN", {Scalar(5), Row({17, 1, NAN, 83})}, kBadRequest, 7},
      {"ValueMinusOne", {Scalar(5), Row({17, 1, -1, 17})}, kBadRequest, 7},
      {"Fraction", {Scalar(5), Row({17, 1, 65.5, 83})}, kBadRequest, 8},
      {"NegativeFraction", {Scalar(5), Row({17, 1, -0.5, 18})}, kBadRequest, 8},
      {"Checksum", {Scalar(5), Row({17, 1, 65, 84})}, kBadRequest, 9},
      {"Matrix", {Scalar(5), Matrix(2, 2, kRequest)}, kBadRequest, 10},
  };
  return cases;
}

class ExchangeChecks : public ::testing::TestWithParam<ExchangeCase> {};

// Nothing is printed, whatever the call; the second output is empty and
// only the slots asked for are written.
TEST_P(ExchangeChecks, StatusAndRuleWithoutAWord) {
  const ExchangeCase& c = GetParam();
  MexFunction gateway = SuiteGateway();
  ASSERT_NE(gateway, nullptr);
  // With nlhs 0 the status must still be written, because MATLAB shows it as ans.
  for (int nlhs = 0; nlhs <= 3; ++nlhs) {
    SCOPED_TRACE("nlhs " + std::to_string(nlhs));
    const Outcome outcome = ExchangeCall(gateway, c.arguments, nlhs);
    EXPECT_EQ(outcome.printed, "");
    // Stops here if no status was written, before its value is compared.
    ASSERT_TRUE(outcome.firstSet);
    EXPECT_EQ(outcome.first, std::vector<double>{c.status});
    EXPECT_EQ(outcome.secondSet, nlhs >= 2);
    EXPECT_EQ(outcome.thirdSet, nlhs >= 3);
    if (nlhs >= 2) {
      // Only the element count matters, so any empty shape passes.
      EXPECT_EQ(outcome.secondRows * outcome.secondColumns, 0u);
    }
    if (nlhs >= 3) {
      // For kNoServer this is 0 even when the caller gave a ticket, as in TicketGiven.
      EXPECT_EQ(outcome.third, std::vector<double>{c.third});
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Mode5, ExchangeChecks, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<ExchangeCase>& info) {
                           // googletest accepts only letters, digits and underscores here and
                           // needs each name to be unique, which new rows must respect.
                           return std::string(info.param.name);
                         });

// Against a real server and the emulator (default answers: command 17 gives
// payload byte 0 + 1, command 18 echoes). The relay harness sets
// VANTRIX_RELAY_RUNNING; elsewhere this skips.
TEST(ExchangeRoundTrip, OwnAnswersThroughTheServer) {
  if (!std::getenv("VANTRIX_RELAY_RUNNING")) GTEST_SKIP() << "no server started for this run";
  MexFunction gateway = SuiteGateway();
  ASSERT_NE(gateway, nullptr);
  for (int k = 0; k < 20; ++k) {
    // Runs from 0 to 133, so neither request checksum below passes 255 and no wrap is needed.
    const double value = k * 7 % 200;
    const std::vector<double> request = k % 2 ? std::vector<double>{17, 1, value, 18 + value}
                                              : std::vector<double>{18, 1, value, 19 + value};
    // For k = 2 the value is 14 and the echo is {2, 14, 1, 14, 29}: the last element sums those
    // after the leading 2.
    const std::vector<double> expected =
        k % 2 ? std::vector<double>{value + 1}
              : std::vector<double>{2, value, 1, value, static_cast<double>((int(value) * 2 + 1) % 256)};
    Outcome outcome = ExchangeCall(gateway, {Scalar(5), Row(request)}, 3);
    const std::int64_t deadline = testsupport::MonotonicMs() + 10000;
    // Both statuses mean the exchange is unfinished. After 10 s the loop gives up and the status
    // check below fails with the last one seen.
    while ((outcome.first == std::vector<double>{kPending} ||
            outcome.first == std::vector<double>{kNotPosted}) &&
           testsupport::MonotonicMs() < deadline) {
      // The ticket is read from the previous outcome before the assignment replaces it, and asking
      // for 3 outputs each time keeps third filled for the next round.
      outcome = ExchangeCall(gateway, {Scalar(5), Row(request), Scalar(outcome.third[0])}, 3);
    }
    EXPECT_EQ(outcome.printed, "");
    ASSERT_EQ(outcome.first, std::vector<double>{kAnswered}) << "exchange " << k;
    EXPECT_EQ(outcome.second, expected) << "exchange " << k;
  }
}

}  // namespace
