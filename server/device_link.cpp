// Frames out to the controller, answers in, and the port let go and opened
// again after it failed. It never hands a late byte to another request.
#include "server/device_link.h"

#include <algorithm>

#include "platform/sleep.h"

namespace {

constexpr int kHeadBytes = 3;

// A quarantine read asks for more than a 115200 baud line carries in one
// 50 ms read (576 bytes), so on a real line it lasts its full 50 ms, and
// the line is covered without a gap.
constexpr std::size_t kQuarantineReadBytes = 600;

void StoreEmptyPackage(DataPackage& reply) {
  reply.element[0] = 0;
  reply.element[1] = 0;
  reply.element[2] = 0;
  reply.element[3] = 0;
}

}  // namespace

DeviceLink::DeviceLink(platform::SerialIo& port, Clock clock)
    : port_(port), clock_(clock ? clock : platform::MonotonicMs) {}

bool DeviceLink::Exchange(const DataPackage& request, DataPackage& reply,
                          ExchangeReport& report) {
  const std::uint16_t command = request.element[0];
  bool answered = false;
  if (command != ShortReplyCommand && command != LongReplyCommand) {
    report_ = ExchangeReport{};
    answered = ReadReply(command, reply);  // reads nothing
  } else {
    bool reopened = false;
    bool foreign = false;
    // The port failed in an earlier exchange: opened again by its name, or
    // this request is not exchanged (and nothing waits for the line).
    if (portFailed_) {
      const platform::SerialStatus status = port_.Reopen();
      if (status.ok) {
        portFailed_ = false;
        reopened = true;
        foreignSaid_ = false;
      } else if (status.foreign && !foreignSaid_) {
        foreign = foreignSaid_ = true;
      }
    }
    if (portFailed_) {
      report_ = ExchangeReport{};
      report_.fault = AnswerFault::PortGone;
      report_.foreignRefused = foreign;
      StoreEmptyPackage(reply);
    } else {
      WritePackage(request);
      if (report_.failed) {
        report_.fault = AnswerFault::PortFailed;
        StoreEmptyPackage(reply);
      } else {
        answered = ReadReply(command, reply);
      }
    }
    report_.reopened = reopened;
  }
  report = report_;
  return answered;
}

bool DeviceLink::WritePackage(const DataPackage& package) {
  report_ = ExchangeReport{};
  const std::uint16_t length = package.element[1];
  if (length > kMaxPackageLength) {
    writtenAt_ = clock_();
    return false;
  }
  const int count = PackageElementCount(length);
  std::uint8_t transmit[kLinkBufferSize];
  for (int i = 0; i < count; ++i) transmit[i] = static_cast<std::uint8_t>(package.element[i]);
  transmit[count] = 0;
  // A failed discard is no reason to hold the request back.
  port_.DiscardInput();
  const platform::SerialStatus status = port_.Write(transmit, static_cast<std::size_t>(count));
  writtenAt_ = clock_();
  if (!status.ok) NoteFailure(status, true);
  return status.ok;
}

int DeviceLink::ReadBytes(int count) {
  if (count < 0 || count > kHeadBytes) return 0;
  return Received(port_.Read(receive_, static_cast<std::size_t>(count), &received_));
}

int DeviceLink::ReadArrivedBytes(int count) {
  if (count < 1 || count > kLinkBufferSize) return 0;
  return Received(port_.ReadAvailable(receive_, static_cast<std::size_t>(count), &received_));
}

int DeviceLink::Received(const platform::SerialStatus& status) {
  if (!status.ok) NoteFailure(status, false);
  return static_cast<int>(received_);
}

bool DeviceLink::ReadReply(std::uint16_t command, DataPackage& reply) {
  if (command == ShortReplyCommand) {
    if (ReadBytes(1) < 1) return AbandonAnswer(reply, AnswerFault::Silent);
    reply.element[0] = 0;
    reply.element[1] = 1;
    reply.element[2] = receive_[0];
    reply.element[3] = 0;
    return true;
  }
  if (command != LongReplyCommand) {
    report_.fault = AnswerFault::NotForDevice;
    StoreEmptyPackage(reply);
    return false;
  }

  const int head = ReadBytes(kHeadBytes);
  if (head < kHeadBytes) {
    return AbandonAnswer(reply, head == 0 ? AnswerFault::Silent : AnswerFault::BrokeOff, head);
  }
  const int count = receive_[2];
  // Its tail would not fit the reply: the quarantine takes it off the line.
  if (count > kMaxLongReplyCount) {
    report_.announcedCount = count;
    return AbandonAnswer(reply, AnswerFault::Oversize);
  }
  reply.element[2] = receive_[0];
  reply.element[3] = receive_[1];
  reply.element[4] = receive_[2];
  // The tail as it comes: each read ends with the bytes that have arrived,
  // and the answer breaks off where 50 ms pass without one.
  const int tail = count + 2;
  for (int k = 0; k < tail;) {
    const int got = ReadArrivedBytes(tail - k);
    if (got < 1) return AbandonAnswer(reply, AnswerFault::BrokeOff, kHeadBytes + k, kHeadBytes + tail);
    for (int i = 0; i < got; ++i) reply.element[5 + k + i] = receive_[i];
    k += got;
  }
  reply.element[0] = 0;
  reply.element[1] = static_cast<std::uint16_t>(count + 4);
  reply.element[count + 7] = 0;
  // Relayed as it came all the same: the reply test is the client's.
  int sum = reply.element[3] + count;
  for (int i = 0; i < count; ++i) sum += reply.element[5 + i];
  if ((sum & 0xFF) != reply.element[5 + count]) {
    report_.fault = AnswerFault::BadChecksum;
    report_.checksumByte = reply.element[5 + count];
    report_.checksumSum = sum & 0xFF;
  }
  return true;
}

bool DeviceLink::AbandonAnswer(DataPackage& reply, AnswerFault fault, int receivedBytes,
                               int expectedBytes) {
  report_.fault = fault;
  report_.receivedBytes = receivedBytes;
  report_.expectedBytes = expectedBytes;
  // A line that failed brings nothing more: no quarantine on it.
  if (report_.failed) report_.fault = AnswerFault::PortFailed;
  if (!report_.failed) Quarantine();
  StoreEmptyPackage(reply);
  return false;
}

// Everything the line brings is dropped until the late bound after the
// write, and then until it has been quiet for kQuarantineQuietMs: the quiet
// counts only from that mark on, so a byte that comes just before it is
// still waited out. A line that never goes quiet is given up on
// kQuarantineOverrunMs after the bound: what it brings then is no answer
// of the device's.
void DeviceLink::Quarantine() {
  std::uint8_t discarded[kQuarantineReadBytes];
  const std::int64_t mark = writtenAt_ + lateMs_;
  const std::int64_t limit = mark + kQuarantineOverrunMs;
  std::int64_t quietFrom = mark;
  for (std::int64_t now = clock_(); now < quietFrom + kQuarantineQuietMs && now < limit;) {
    // Until a byte has come, reads of one: such a read ends as the byte
    // arrives, which tells how late it came.
    const std::size_t ask = report_.droppedBytes == 0 ? 1 : sizeof(discarded);
    std::size_t received = 0;
    const platform::SerialStatus status = port_.Read(discarded, ask, &received);
    now = clock_();
    if (received > 0) {
      if (report_.droppedBytes == 0) report_.firstDroppedMs = now - writtenAt_;
      report_.droppedBytes += static_cast<int>(received);
      quietFrom = std::max(mark, now);
    }
    if (!status.ok) {
      NoteFailure(status, false);
      return;
    }
  }
}

// The first failure of the exchange is the one reported. The port is let
// go at once, so that an adapter plugged in again can take its old name.
void DeviceLink::NoteFailure(const platform::SerialStatus& status, bool writing) {
  if (!report_.failed) {
    report_.failed = true;
    report_.failedWriting = writing;
    report_.failure = status;
  }
  if (!portFailed_) port_.Close();
  portFailed_ = true;
}
