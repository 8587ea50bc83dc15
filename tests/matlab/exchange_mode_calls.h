// What the exchange-mode suites share (exchange_mode_test.cpp,
// exchange_held_test.cpp): the mode's status values and rule codes, its
// bounds, the requests they post, and a mode-5 call held to its slice, with
// a watch that ends the run at once when a call is stuck.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "child_process.h"
#include "gateway_cases.h"
#include "gateway_loader.h"

namespace gatewaytest {

// Status values and rule codes of the exchange mode, as vantrix.m lists them.
constexpr double kOldServer = 9;
constexpr double kAnswered = 0, kNotPosted = 2, kPending = 3, kBadReply = 4,
                 kNoServer = 5, kLost = 6, kRefused = 7, kBadRequest = 8;

const std::vector<double> kRequest = {17, 1, 65, 83};

// The module's bounds (matlab/exchange.h): a call's slice, counted from its
// start, and the wait for another session's fetch. A call may take its
// slice and a margin for a loaded machine and Wine's millisecond looks.
constexpr std::int64_t kSliceMs = 90;
constexpr std::int64_t kAwaitedFetchBoundMs = 40;
constexpr std::int64_t kCallMarginMs = 60;
// A call stuck far past its slice ends the run at once, naming the case,
// instead of holding the suite until its time-out.
constexpr std::int64_t kStuckCallMs = 3000;

inline std::atomic<std::int64_t> callStartedAt{0};

inline void WatchForAStuckCall() {
  static std::once_flag started;
  std::call_once(started, [] {
    std::thread([] {
      for (;;) {
        testsupport::SleepMs(50);
        const std::int64_t since = callStartedAt.load();
        if (since == 0 || testsupport::MonotonicMs() - since < kStuckCallMs) continue;
        const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
        std::fprintf(stderr, "\n[  FAILED  ] %s.%s: a mode-5 call did not return within %lld ms\n",
                     test ? test->test_suite_name() : "?", test ? test->name() : "?",
                     static_cast<long long>(kStuckCallMs));
        std::fflush(stderr);
        std::_Exit(1);
      }
    }).detach();
  });
}

// A mode-5 call, held to its slice.
inline Outcome ExchangeCall(MexFunction gateway, const std::vector<Argument>& arguments,
                            int nlhs, std::int64_t* tookMs = nullptr) {
  WatchForAStuckCall();
  const std::int64_t start = testsupport::MonotonicMs();
  callStartedAt = start;
  Outcome outcome = Call(gateway, arguments, nlhs);
  callStartedAt = 0;
  const std::int64_t took = testsupport::MonotonicMs() - start;
  EXPECT_LE(took, kSliceMs + kCallMarginMs) << "a mode-5 call took longer than its slice";
  if (tookMs) *tookMs = took;
  return outcome;
}

const std::vector<double> kLongRequest = {18, 2, 200, 100, 64};

}  // namespace gatewaytest
