// How soon this controller answers, learnt from the answers it gave in
// step, so that an answer that comes clearly sooner than it ever does is
// looked at twice: a line one answer behind (an answer to an earlier
// request still on its way when this one was written) brings each answer
// sooner after its request than the controller's own answers come.
#pragma once

#include <cstdint>

class AnswerTimes {
 public:
  // How many of the latest answers the reference is taken from.
  static constexpr int kKept = 8;

  // `byteUs`: one byte's time on the line, which sets the least margin.
  explicit AnswerTimes(std::int64_t byteUs) : byteUs_(byteUs) {}

  // An answer that came `thinkUs` after its request and its first bytes
  // could have crossed the line (negative where the line is faster than
  // its rate, as a pseudo-terminal is).
  void Add(std::int64_t thinkUs);
  // Clearly sooner than this controller answers: below the reference by
  // half of it, and by two byte times at least. The reference is the
  // second soonest of the kept answers (one stray figure, such as a moment
  // the server was held up, moves nothing), the soonest while fewer than
  // three are kept; none before the first. A figure too high costs a look
  // behind the answer, never the answer.
  bool TooSoon(std::int64_t thinkUs) const;
  // How long after the request the controller's own answer may still come
  // (the latest kept, and a quarter more, 2 ms at least).
  std::int64_t LatestUs() const;
  // The figure TooSoon goes by (0 before the first answer).
  std::int64_t ReferenceUs() const;

 private:
  std::int64_t byteUs_;
  std::int64_t kept_[kKept] = {};
  int count_ = 0;
  int next_ = 0;
};
