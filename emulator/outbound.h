// Everything the device sends, on its way to the terminal: timed by the
// line (Transmitter), packed by the USB adapter when there is one
// (--usb-latency-ms), and kept as writes until the terminal takes them, so
// that nothing the device sends is lost while no terminal is open.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "emulator/transmitter.h"
#include "emulator/usb_adapter.h"

namespace emulator {

class Outbound {
 public:
  // usbLatencyMs 0: no adapter, each byte written when it is done.
  // Paced, at `baud`.
  Outbound(bool pace, int usbLatencyMs, std::int64_t startUs, int baud = kClassicBaud);

  void Schedule(const std::vector<std::uint8_t>& answer, std::int64_t startUs) {
    transmitter_.Schedule(answer, startUs);
  }
  // Turns what is done by untilUs into writes: without an adapter all the
  // bytes due in one write, with one its packets.
  void Advance(std::int64_t untilUs);
  // When Advance has work next; -1 when nothing waits.
  std::int64_t NextEventUs() const;
  // The writes to make, oldest first; the caller pops what it wrote.
  std::deque<Packet>& Writes() { return writes_; }

 private:
  Transmitter transmitter_;
  std::unique_ptr<UsbAdapter> adapter_;
  std::deque<Packet> writes_;
};

}  // namespace emulator
