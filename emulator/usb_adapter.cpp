// The USB adapter's buffer, latency timer and full packets (usb_adapter.h).
#include "emulator/usb_adapter.h"

namespace emulator {

std::int64_t UsbAdapter::TickAtOrAfter(std::int64_t us) const {
  const std::int64_t since = us - timerStartUs_;
  const std::int64_t ticks = since <= 0 ? 0 : (since + periodUs_ - 1) / periodUs_;
  return timerStartUs_ + ticks * periodUs_;
}

void UsbAdapter::Send(std::int64_t atUs, std::deque<Packet>& sent) {
  sent.push_back({atUs, {}});
  sent.back().bytes.swap(held_);
}

void UsbAdapter::Take(const TimedByte& byte, std::deque<Packet>& sent) {
  // A tick between the bytes held and this one sent them without it.
  if (!held_.empty() && byte.dueUs > sendAtUs_) Send(sendAtUs_, sent);
  if (held_.empty()) sendAtUs_ = TickAtOrAfter(byte.dueUs);
  held_.push_back(byte.byte);
  if (held_.size() == kFullPacket) Send(byte.dueUs, sent);
}

void UsbAdapter::Tick(std::int64_t nowUs, std::deque<Packet>& sent) {
  if (!held_.empty() && sendAtUs_ <= nowUs) Send(sendAtUs_, sent);
}

}  // namespace emulator
