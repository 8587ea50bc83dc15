#include "server/device_link.h"

namespace {

constexpr int kHeadBytes = 3;

// Settling the line after an answer that broke off. Its remains may still
// be on the way: a device 80 ms late answers while the next request's
// answer would be read. So the line is read and emptied until two reads in
// a row (100 ms) bring nothing, and for at most 20 reads (1 s) on a line
// that never goes quiet. Each read asks for more than a 115200 baud line
// carries in 50 ms (576 bytes), so on a real line every read lasts its
// full 50 ms.
constexpr int kSettleQuietReads = 2;
constexpr int kSettleMaxReads = 20;
constexpr std::size_t kSettleReadBytes = 600;

void StoreEmptyPackage(DataPackage& reply) {
  reply.element[0] = 0;
  reply.element[1] = 0;
  reply.element[2] = 0;
  reply.element[3] = 0;
}

}  // namespace

bool DeviceLink::WritePackage(const DataPackage& package) {
  const std::uint16_t length = package.element[1];
  if (length > kMaxPackageLength) return false;
  const int count = PackageElementCount(length);
  std::uint8_t transmit[kLinkBufferSize];
  for (int i = 0; i < count; ++i) transmit[i] = static_cast<std::uint8_t>(package.element[i]);
  transmit[count] = 0;
  // A failed discard is no reason to hold the request back.
  port_.DiscardInput();
  return port_.Write(transmit, static_cast<std::size_t>(count));
}

int DeviceLink::ReadBytes(int count) {
  if (count < 0 || count > kHeadBytes) return 0;
  std::size_t received = 0;
  port_.Read(receive_, static_cast<std::size_t>(count), &received);
  return static_cast<int>(received);
}

bool DeviceLink::ReadReply(std::uint16_t command, DataPackage& reply) {
  if (command == ShortReplyCommand) {
    if (ReadBytes(1) < 1) return AbandonAnswer(reply);
    reply.element[0] = 0;
    reply.element[1] = 1;
    reply.element[2] = receive_[0];
    reply.element[3] = 0;
    return true;
  }
  if (command != LongReplyCommand) {
    StoreEmptyPackage(reply);
    return false;
  }

  if (ReadBytes(kHeadBytes) < kHeadBytes) return AbandonAnswer(reply);
  const int count = receive_[2];
  // Its tail would not fit the reply: the settle takes it off the line.
  if (count > kMaxLongReplyCount) return AbandonAnswer(reply);
  reply.element[2] = receive_[0];
  reply.element[3] = receive_[1];
  reply.element[4] = receive_[2];
  for (int k = 0; k < count + 2; ++k) {
    if (ReadBytes(1) < 1) return AbandonAnswer(reply);
    reply.element[5 + k] = receive_[0];
  }
  reply.element[0] = 0;
  reply.element[1] = static_cast<std::uint16_t>(count + 4);
  reply.element[count + 7] = 0;
  return true;
}

bool DeviceLink::AbandonAnswer(DataPackage& reply) {
  SettleLine();
  StoreEmptyPackage(reply);
  return false;
}

void DeviceLink::SettleLine() {
  std::uint8_t discarded[kSettleReadBytes];
  int quiet = 0;
  for (int read = 0; read < kSettleMaxReads && quiet < kSettleQuietReads; ++read) {
    std::size_t received = 0;
    // A failed read (a line that is gone) counts as quiet: nothing more
    // will come from it.
    port_.Read(discarded, sizeof(discarded), &received);
    quiet = (received == 0) ? quiet + 1 : 0;
  }
}
