// The exchange mode at Windows' default timer resolution (tick_model.h):
// against a real server.exe and the emulator, an exchange must wake when
// its reply is stored, so that none of its waits runs out of time and pays
// a tick. The relay harness sets VANTRIX_RELAY_RUNNING; elsewhere this
// skips. The model stays applied for the rest of the process: run it alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <chrono>
#include <vector>

#include "gateway_cases.h"
#include "gateway_loader.h"
#include "tick_model.h"

using namespace gatewaytest;

namespace {

constexpr double kAnswered = 0, kNotPosted = 2, kPending = 3;
constexpr int kExchanges = 50;

double MsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

// One exchange to its end, call after call with its ticket (as
// vantrix_exchange does); the last call's status.
std::vector<double> Exchanged(MexFunction gateway, const std::vector<double>& request) {
  Outcome outcome = Call(gateway, {Scalar(5), Row(request)}, 3);
  for (int call = 0; call < 40 && (outcome.first == std::vector<double>{kPending} ||
                                   outcome.first == std::vector<double>{kNotPosted});
       ++call) {
    const double ticket = outcome.third.empty() ? 0 : outcome.third[0];
    outcome = ticket == 0 ? Call(gateway, {Scalar(5), Row(request)}, 3)
                          : Call(gateway, {Scalar(5), Row(request), Scalar(ticket)}, 3);
  }
  return outcome.first;
}

TEST(TickModel, NoExchangePaysATick) {
  if (!std::getenv("VANTRIX_RELAY_RUNNING")) GTEST_SKIP() << "no server started for this run";
  MexFunction gateway = SuiteGateway();
  ASSERT_NE(gateway, nullptr);
  // The first exchange, before the model, meets what a session killed
  // before this one left: an awaited reply it is given its bound to fetch,
  // a ready signal the server gives back at its next idle look.
  ASSERT_EQ(Exchanged(gateway, {17, 1, 1, 19}), std::vector<double>{kAnswered});
  // Sleep and WaitForSingleObject at least: the module imports both.
  ASSERT_GE(tickmodel::ApplyToModuleOf(reinterpret_cast<const void*>(gateway)), 2);

  std::vector<double> took;
  for (int k = 0; k < kExchanges; ++k) {
    const double value = k * 11 % 200;
    // Short and long answers in turn (the emulator's defaults).
    const std::vector<double> request = k % 2 ? std::vector<double>{17, 1, value, 18 + value}
                                              : std::vector<double>{18, 1, value, 19 + value};
    const long ticksBefore = tickmodel::TicksPaid();
    const auto start = std::chrono::steady_clock::now();
    const std::vector<double> status = Exchanged(gateway, request);
    took.push_back(MsSince(start));
    ASSERT_EQ(status, std::vector<double>{kAnswered}) << "exchange " << k;
    EXPECT_EQ(tickmodel::TicksPaid() - ticksBefore, 0)
        << "exchange " << k << " waited out a time-out: " << took.back() << " ms";
  }
  // Exchanges that paid no tick take a fraction of one, with the other
  // sessions' exchanges in turn: the model's own bound, not a speed goal.
  const char* sessions = std::getenv("VANTRIX_TICK_SESSIONS");
  const int turns = sessions ? std::atoi(sessions) : 1;
  std::sort(took.begin(), took.end());
  EXPECT_LT(took[took.size() / 2], turns * tickmodel::kTickMs / 2) << "median exchange, ms";
}

}  // namespace
