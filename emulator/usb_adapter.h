// A USB serial adapter between the device's line and the host, delivering
// as the common chips do: the bytes off the line are held in a buffer and
// handed over in one packet when the latency timer fires with bytes held,
// or at once when the buffer is full. The timer runs free from the
// adapter's start, whatever the line does, so a packet may come up to one
// period later than its last byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "emulator/transmitter.h"

namespace emulator {

// One write to the host: the bytes of a packet, and when it was sent.
struct Packet {
  std::int64_t atUs;
  std::vector<std::uint8_t> bytes;
};

class UsbAdapter {
 public:
  // The data bytes of a full packet (64 bytes less the chip's 2 status
  // bytes).
  static constexpr std::size_t kFullPacket = 62;

  UsbAdapter(std::int64_t periodUs, std::int64_t timerStartUs)
      : periodUs_(periodUs), timerStartUs_(timerStartUs) {}

  // A byte off the line, done at byte.dueUs (never before the bytes taken
  // earlier, nor before the timer's start); the packets it ends go to `sent`.
  void Take(const TimedByte& byte, std::deque<Packet>& sent);
  // The timer's ticks up to nowUs: a tick that finds bytes held sends them.
  void Tick(std::int64_t nowUs, std::deque<Packet>& sent);
  // When the held bytes go out unless the buffer fills first; -1 when none
  // are held.
  std::int64_t NextSendUs() const { return held_.empty() ? -1 : sendAtUs_; }

 private:
  std::int64_t TickAtOrAfter(std::int64_t us) const;
  void Send(std::int64_t atUs, std::deque<Packet>& sent);

  std::int64_t periodUs_;
  std::int64_t timerStartUs_;
  std::vector<std::uint8_t> held_;
  std::int64_t sendAtUs_ = 0;  // the tick that sends the bytes held
};

}  // namespace emulator
