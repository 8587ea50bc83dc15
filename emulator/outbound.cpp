// The bytes the device sends, from the line's timing to the writes the
// terminal gets (outbound.h).
#include "emulator/outbound.h"

namespace emulator {

Outbound::Outbound(bool pace, int usbLatencyMs, std::int64_t startUs, int baud)
    : transmitter_(pace, baud) {
  if (usbLatencyMs > 0) {
    adapter_ = std::make_unique<UsbAdapter>(std::int64_t{usbLatencyMs} * 1000, startUs);
  }
}

void Outbound::Advance(std::int64_t untilUs) {
  const std::vector<TimedByte> due = transmitter_.TakeDue(untilUs);
  if (!adapter_) {
    if (due.empty()) return;
    writes_.push_back({due.back().dueUs, {}});
    for (const TimedByte& byte : due) writes_.back().bytes.push_back(byte.byte);
    return;
  }
  for (const TimedByte& byte : due) adapter_->Take(byte, writes_);
  adapter_->Tick(untilUs, writes_);
}

std::int64_t Outbound::NextEventUs() const {
  const std::int64_t byteDue = transmitter_.NextDueUs();
  const std::int64_t send = adapter_ ? adapter_->NextSendUs() : -1;
  if (byteDue < 0) return send;
  if (send < 0) return byteDue;
  return byteDue < send ? byteDue : send;
}

}  // namespace emulator
