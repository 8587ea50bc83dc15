// How soon this controller answers, learnt from the answers it gave in
// step, so that an answer that comes clearly sooner than it ever does is
// looked at twice: a line one answer behind (an answer to an earlier
// request still on its way when this one was written) brings each answer
// sooner after its request than the controller's own answers come.
//
// An answer's time runs from the request's write to the end of the first
// read that brought bytes of it. On a line that carries bytes at its rate
// (a real port, an emulator that paces them) no answer comes before the
// request and those bytes could have crossed it: there the time beyond
// that wire time is what tells, whatever the request's length. On a line
// faster than its rate (a pseudo-terminal) the time itself does.
#pragma once

#include <cstdint>

class AnswerTimes {
 public:
  // How many of the latest answers the reference is taken from.
  static constexpr int kKept = 8;

  // `byteUs`: one byte's time on the line, which sets the least margin.
  explicit AnswerTimes(std::int64_t byteUs) : byteUs_(byteUs) {}

  // An answer in step that took `tookUs`, where the request and the bytes
  // of the first read take `wireUs` on the line.
  void Add(std::int64_t tookUs, std::int64_t wireUs);
  // Clearly sooner than this controller answers: on a line that paces its
  // bytes, sooner than its wire time allows; else below the reference by
  // half of it, and by two byte times at least. The reference is the
  // second soonest of the kept answers (one stray figure, such as a moment
  // the server was held up, moves nothing), the soonest while fewer than
  // three are kept; none before the first. A figure too high costs a look
  // behind the answer, never the answer.
  bool TooSoon(std::int64_t tookUs, std::int64_t wireUs) const;
  // Until when, after the request's write, the controller's own answer to
  // it may still come (the latest kept, and a quarter more, 2 ms at least).
  std::int64_t OwnAnswerByUs(std::int64_t wireUs) const;
  // The time TooSoon goes by, as an answer's time for `wireUs` (0 before
  // the first answer).
  std::int64_t UsualUs(std::int64_t wireUs) const;

 private:
  struct Kept {
    std::int64_t tookUs;
    std::int64_t wireUs;
  };
  // Whether every kept answer came no sooner than its wire time allows.
  bool LinePaced() const;
  // An answer's time as compared: beyond the wire time on a paced line.
  std::int64_t Measure(std::int64_t tookUs, std::int64_t wireUs, bool paced) const {
    return paced ? tookUs - wireUs : tookUs;
  }
  std::int64_t Reference(bool paced) const;
  std::int64_t Latest(bool paced) const;

  std::int64_t byteUs_;
  Kept kept_[kKept] = {};
  int count_ = 0;
  int next_ = 0;
};
