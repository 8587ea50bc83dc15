// The device link: request frames out to the LCD controller and its answers
// in, as reply packages. Checks nothing, prints nothing; what the device
// sent or failed to send shows only in the reply's values.
#pragma once

#include <cstdint>

#include "channel/package.h"
#include "platform/serial_port.h"

constexpr int kLinkBufferSize = 132;

class DeviceLink {
 public:
  explicit DeviceLink(platform::SerialIo& port) : port_(port) {}

  // Sends elements 0 to L + 2 as their low bytes (L = element 1). Refuses,
  // sending nothing, a package whose length is above 128.
  bool WritePackage(const DataPackage& package);
  // Reads up to `count` bytes (at most 3) to the start of the receive
  // buffer; true when the read itself succeeded, whatever arrived.
  bool ReadBytes(int count);
  // Reads the answer to `command` and builds the reply. True for 17 and 18,
  // whatever arrived, except a long answer whose count is above 124: its
  // tail is still read off the line, and like any other command it leaves
  // the empty package (command 0, length 0, last element 0) and gives false.
  bool ReadReply(std::uint16_t command, DataPackage& reply);

  const std::uint8_t* ReceiveBuffer() const { return receive_; }

 private:
  platform::SerialIo& port_;
  // Kept for the whole run: a byte that does not arrive leaves what an
  // earlier read stored. Starts zeroed.
  std::uint8_t receive_[kLinkBufferSize] = {};
};
