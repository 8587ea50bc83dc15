// The controller's answer times: a ring of the latest, its second soonest
// and its latest.
#include "server/answer_times.h"

#include <algorithm>
#include <cstdint>

namespace {

// From this many answers on, the second soonest is the reference.
constexpr int kSecondSoonestFrom = 3;
constexpr std::int64_t kLeastSlackUs = 2000;

}  // namespace

void AnswerTimes::Add(std::int64_t thinkUs) {
  kept_[next_] = thinkUs;
  next_ = (next_ + 1) % kKept;
  if (count_ < kKept) ++count_;
}

std::int64_t AnswerTimes::ReferenceUs() const {
  if (count_ == 0) return 0;
  std::int64_t soonest = INT64_MAX;
  std::int64_t second = INT64_MAX;
  for (int i = 0; i < count_; ++i) {
    if (kept_[i] < soonest) {
      second = soonest;
      soonest = kept_[i];
    } else if (kept_[i] < second) {
      second = kept_[i];
    }
  }
  return count_ < kSecondSoonestFrom ? soonest : second;
}

bool AnswerTimes::TooSoon(std::int64_t thinkUs) const {
  if (count_ == 0) return false;
  const std::int64_t reference = ReferenceUs();
  const std::int64_t margin = std::max(2 * byteUs_, reference > 0 ? reference / 2 : 0);
  return thinkUs + margin < reference;
}

std::int64_t AnswerTimes::LatestUs() const {
  std::int64_t latest = 0;
  for (int i = 0; i < count_; ++i) latest = std::max(latest, kept_[i]);
  return latest + std::max(kLeastSlackUs, latest / 4);
}
