// The controller's answer times: a ring of the latest, whether the line
// paces them, their second soonest and their latest.
#include "server/answer_times.h"

#include <algorithm>
#include <cstdint>

namespace {

// From this many answers on, the second soonest is the reference.
constexpr int kSecondSoonestFrom = 3;
// How much sooner than the wire's time an answer may seem to come on a line
// that paces its bytes: the clock's and the wire time's rounding. Sooner
// than that, no answer can have come to this request.
constexpr std::int64_t kPacedSlackUs = 20;
constexpr std::int64_t kLeastSlackUs = 2000;

}  // namespace

void AnswerTimes::Add(std::int64_t tookUs, std::int64_t wireUs) {
  kept_[next_] = Kept{tookUs, wireUs};
  next_ = (next_ + 1) % kKept;
  if (count_ < kKept) ++count_;
}

// The write's moment is taken just before it, so an answer never seems to
// come sooner than it did.
bool AnswerTimes::LinePaced() const {
  for (int i = 0; i < count_; ++i) {
    if (kept_[i].tookUs < kept_[i].wireUs - kPacedSlackUs) return false;
  }
  return count_ > 0;
}

std::int64_t AnswerTimes::Reference(bool paced) const {
  std::int64_t soonest = INT64_MAX;
  std::int64_t second = INT64_MAX;
  for (int i = 0; i < count_; ++i) {
    const std::int64_t measured = Measure(kept_[i].tookUs, kept_[i].wireUs, paced);
    if (measured < soonest) {
      second = soonest;
      soonest = measured;
    } else if (measured < second) {
      second = measured;
    }
  }
  return count_ < kSecondSoonestFrom ? soonest : second;
}

std::int64_t AnswerTimes::Latest(bool paced) const {
  std::int64_t latest = 0;
  for (int i = 0; i < count_; ++i) {
    latest = std::max(latest, Measure(kept_[i].tookUs, kept_[i].wireUs, paced));
  }
  return latest;
}

bool AnswerTimes::TooSoon(std::int64_t tookUs, std::int64_t wireUs) const {
  if (count_ == 0) return false;
  const bool paced = LinePaced();
  const std::int64_t measured = Measure(tookUs, wireUs, paced);
  // Sooner than the request and the answer's first bytes can cross a line
  // that paces them: an earlier request's bytes, however the server was
  // held up while it read them.
  if (paced && measured < -kPacedSlackUs) return true;
  const std::int64_t reference = Reference(paced);
  const std::int64_t margin = std::max(2 * byteUs_, reference > 0 ? reference / 2 : 0);
  return measured + margin < reference;
}

std::int64_t AnswerTimes::OwnAnswerByUs(std::int64_t wireUs) const {
  const bool paced = LinePaced();
  const std::int64_t latest = Latest(paced);
  return (paced ? wireUs : 0) + latest + std::max(kLeastSlackUs, latest / 4);
}

std::int64_t AnswerTimes::UsualUs(std::int64_t wireUs) const {
  if (count_ == 0) return 0;
  const bool paced = LinePaced();
  return Reference(paced) + (paced ? wireUs : 0);
}
