// The emulated line's timing of the bytes the device sends (transmitter.h).
#include "emulator/transmitter.h"

namespace emulator {

// Schedule stamps bytes with due times that never run backwards, so TakeDue need only test the
// queue's front.
std::int64_t LineTimeUs(std::size_t count, int baud) {
  return static_cast<std::int64_t>(static_cast<double>(count) * 10.0 * 1000000.0 / baud + 0.5);
}

void Transmitter::Schedule(const std::vector<std::uint8_t>& answer, std::int64_t startUs) {
  std::int64_t at = startUs > lineFreeUs_ ? startUs : lineFreeUs_;
  for (std::uint8_t byte : answer) {
    // Rounded per byte: at 115200 baud ten bytes take 870 us, not the 868 of LineTimeUs(10).
    if (pace_) at += LineTimeUs(1, baud_);
    queue_.push_back({at, byte});
  }
  // Even an empty answer moves this up to a later startUs.
  lineFreeUs_ = at;
}

std::vector<TimedByte> Transmitter::TakeDue(std::int64_t untilUs) {
  std::vector<TimedByte> due;
  while (!queue_.empty() && queue_.front().dueUs <= untilUs) {
    due.push_back(queue_.front());
    queue_.pop_front();
  }
  return due;
}

}  // namespace emulator
