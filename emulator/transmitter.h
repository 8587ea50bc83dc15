// The transmit side of the emulated line: every byte the device sends, with
// the time it is done, kept in order. Answers wait here while new frames
// are still read and logged, so a late answer does not hold up the frame
// log.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

namespace emulator {

// The line's rate unless --baud sets one.
constexpr int kClassicBaud = 115200;
// One byte on a 115200 baud 8N1 line: ten bit times.
constexpr double kByteTimeUs = 10.0 * 1000000.0 / kClassicBaud;

// The time `count` bytes take on an 8N1 line at `baud`, in whole
// microseconds.
std::int64_t LineTimeUs(std::size_t count, int baud = kClassicBaud);

struct TimedByte {
  std::int64_t dueUs;
  std::uint8_t byte;
};

class Transmitter {
 public:
  explicit Transmitter(bool pace, int baud = kClassicBaud) : pace_(pace), baud_(baud) {}

  // Queues an answer to start at startUs, after whatever is queued already;
  // paced, each byte is due one byte time after the one before it.
  void Schedule(const std::vector<std::uint8_t>& answer, std::int64_t startUs);
  // When the next byte is due; -1 when nothing is queued.
  std::int64_t NextDueUs() const { return queue_.empty() ? -1 : queue_.front().dueUs; }
  // Takes every byte due by untilUs, oldest first.
  std::vector<TimedByte> TakeDue(std::int64_t untilUs);

 private:
  bool pace_;
  int baud_;
  std::deque<TimedByte> queue_;
  std::int64_t lineFreeUs_ = 0;
};

}  // namespace emulator
