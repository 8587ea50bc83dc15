// The benchmarks' clock and their plainest way of timing a step: the best
// time per iteration over a few rounds, so that a moment of load on the
// machine falls on no figure. Header-only; nothing here prints.
#pragma once

#include <time.h>

#include <algorithm>

namespace bench {

// Microseconds on the monotonic clock.
inline double NowUs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1e6 + now.tv_nsec / 1e3;
}

// Best time per iteration of `step` over `rounds` rounds; -1 when a step
// failed (returned false).
template <typename Step>
double BestUs(int rounds, int iterations, Step step) {
  double best = 1e18;
  for (int round = 0; round < rounds; ++round) {
    const double start = NowUs();
    for (int i = 0; i < iterations; ++i) {
      if (!step(i)) return -1;
    }
    best = std::min(best, (NowUs() - start) / iterations);
  }
  return best;
}

}  // namespace bench
