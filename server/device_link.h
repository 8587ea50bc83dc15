// The device link: request frames out to the LCD controller and its answers
// in, as reply packages. Prints nothing. An answer that arrives whole is
// relayed as it came; one that ends short or announces more than fits gives
// the empty package, and its remains are cleared off the line, so that no
// byte of one answer reaches the reply to another request.
#pragma once

#include <cstdint>

#include "channel/package.h"
#include "platform/serial_port.h"

constexpr int kLinkBufferSize = 132;

class DeviceLink {
 public:
  explicit DeviceLink(platform::SerialIo& port) : port_(port) {}

  // Drops what the line has queued (what an earlier answer sent late or in
  // excess), then sends elements 0 to L + 2 as their low bytes (L = element
  // 1). Refuses, dropping and sending nothing, a package whose length is
  // above 128.
  bool WritePackage(const DataPackage& package);
  // Reads up to `count` bytes (at most 3) to the start of the receive
  // buffer; gives how many arrived (0 also when the read itself failed).
  int ReadBytes(int count);
  // Reads the answer to `command` and builds the reply; true when the whole
  // answer arrived. Any other command reads nothing. A read that brings
  // fewer bytes than it asked for ends the answer, and so does a long
  // answer whose count is above 124; then the line is settled (SettleLine)
  // and, as for any other command, the reply is the empty package (command
  // 0, length 0, last element 0) and the result false.
  bool ReadReply(std::uint16_t command, DataPackage& reply);

 private:
  bool AbandonAnswer(DataPackage& reply);
  void SettleLine();

  platform::SerialIo& port_;
  std::uint8_t receive_[kLinkBufferSize] = {};
};
