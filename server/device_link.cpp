#include "server/device_link.h"

namespace {

constexpr int kHeadBytes = 3;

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
  return port_.Write(transmit, static_cast<std::size_t>(count));
}

bool DeviceLink::ReadBytes(int count) {
  if (count < 0 || count > kHeadBytes) return false;
  std::size_t received = 0;
  return port_.Read(receive_, static_cast<std::size_t>(count), &received);
}

bool DeviceLink::ReadReply(std::uint16_t command, DataPackage& reply) {
  if (command == ShortReplyCommand) {
    ReadBytes(1);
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

  ReadBytes(kHeadBytes);
  const int count = receive_[2];
  const bool fits = count <= kMaxLongReplyCount;
  if (fits) {
    reply.element[2] = receive_[0];
    reply.element[3] = receive_[1];
    reply.element[4] = receive_[2];
  }
  // The whole tail is read even when it cannot be kept, so that the next
  // exchange starts in step with the device.
  for (int k = 0; k < count + 2; ++k) {
    ReadBytes(1);
    if (fits) reply.element[5 + k] = receive_[0];
  }
  if (!fits) {
    StoreEmptyPackage(reply);
    return false;
  }
  reply.element[0] = 0;
  reply.element[1] = static_cast<std::uint16_t>(count + 4);
  reply.element[count + 7] = 0;
  return true;
}
