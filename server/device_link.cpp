// Frames out to the controller, answers in, and the port let go and opened
// again after it failed. It never hands a late byte to another request:
// not after a broken answer, not after a whole one that more bytes follow,
// not on a line that an earlier server or an earlier open left.
#include "server/device_link.h"

#include <algorithm>

#include "platform/sleep.h"

namespace {

constexpr int kHeadBytes = 3;

// A quarantine read asks for more than a 115200 baud line carries in one
// 50 ms read (576 bytes), so on a real line it lasts its full 50 ms (or
// longer, at a slower rate), and the line is covered without a gap.
constexpr std::size_t kQuarantineReadBytes = 600;

// The pause between two looks for what follows an answer that came too
// soon.
constexpr std::int64_t kLookBehindPauseUs = 100;

// One byte's time on the line (ten bits), rounded.
std::int64_t ByteUs(std::uint32_t baudRate) { return (10 * 1000000 + baudRate / 2) / baudRate; }

void StoreEmptyPackage(DataPackage& reply) {
  reply.element[0] = 0;
  reply.element[1] = 0;
  reply.element[2] = 0;
  reply.element[3] = 0;
}

}  // namespace

// A test's clock counts milliseconds only; the answer's timing then goes by
// them.
DeviceLink::DeviceLink(platform::SerialIo& port, Clock clock)
    : port_(port),
      baudRate_(port.BaudRate() > 0 ? port.BaudRate() : platform::kLineBaudRate),
      clock_(clock ? clock : platform::MonotonicMs),
      usFromClock_(clock != nullptr),
      times_(ByteUs(baudRate_)) {}

std::int64_t DeviceLink::NowUs() const {
  return usFromClock_ ? clock_() * 1000 : platform::MonotonicUs();
}

void DeviceLink::AwaitQuietLineAfter(std::int64_t writtenAtMs, std::int64_t lateMs) {
  if (settlePending_) {
    settleFrom_ = std::max(settleFrom_, writtenAtMs);
    settleLateMs_ = std::max(settleLateMs_, lateMs);
  } else {
    settleFrom_ = writtenAtMs;
    settleLateMs_ = lateMs;
  }
  settlePending_ = true;
}

void DeviceLink::PrepareLine() {
  report_ = ExchangeReport{};
  prepared_ = true;
  // The port failed in an earlier exchange: opened again by its name, or
  // the request is not exchanged (and nothing waits for the line). The
  // device may still be answering the request whose read failed.
  if (portFailed_) {
    const platform::SerialStatus status = port_.Reopen();
    if (status.ok) {
      portFailed_ = false;
      report_.reopened = true;
      foreignSaid_ = false;
      if (wroteOnce_) AwaitQuietLineAfter(writtenAt_, lateMs_);
    } else if (status.foreign && !foreignSaid_) {
      report_.foreignRefused = foreignSaid_ = true;
    }
  }
  if (!portFailed_ && settlePending_) {
    const std::int64_t began = clock_();
    std::int64_t firstMs = 0;
    const bool quiet =
        DrainUntilQuiet(settleFrom_, settleLateMs_, report_.settleDroppedBytes, firstMs);
    report_.settledMs = clock_() - began;
    // A line that failed meanwhile waits again once it is opened again.
    if (quiet) settlePending_ = false;
  }
  preparedReport_ = report_;
}

bool DeviceLink::Exchange(const DataPackage& request, DataPackage& reply,
                          ExchangeReport& report) {
  const std::uint16_t command = request.element[0];
  bool answered = false;
  if (command != ShortReplyCommand && command != LongReplyCommand) {
    report_ = ExchangeReport{};
    answered = ReadReply(command, reply);  // reads nothing
  } else {
    if (!prepared_) PrepareLine();
    prepared_ = false;
    const ExchangeReport prepared = preparedReport_;
    if (prepared.failed) {
      // The line failed while it was waited quiet: nothing was written.
      report_ = prepared;
      report_.fault = AnswerFault::PortFailed;
      StoreEmptyPackage(reply);
    } else if (portFailed_) {
      report_ = prepared;
      report_.fault = AnswerFault::PortGone;
      StoreEmptyPackage(reply);
    } else {
      const bool wroteBefore = wroteOnce_;
      const std::int64_t lastWrite = writtenAt_;
      WritePackage(request);
      if (report_.failed && ReopenForUnsentRequest(wroteBefore, lastWrite)) {
        const platform::SerialStatus unsent = report_.failure;
        WritePackage(request);
        report_.resent = true;
        report_.unsentFailure = unsent;
      }
      if (report_.failed) {
        report_.fault = AnswerFault::PortFailed;
        StoreEmptyPackage(reply);
      } else {
        answered = ReadReply(command, reply);
      }
      report_.reopened = prepared.reopened || report_.resent;
      report_.foreignRefused = prepared.foreignRefused;
      report_.settledMs = prepared.settledMs;
      report_.settleDroppedBytes = prepared.settleDroppedBytes;
    }
  }
  report = report_;
  return answered;
}

// A write that failed before a byte of it went out, on a port that worked
// up to then (a device unplugged and plugged in again, a terminal's other
// end replaced): the port is opened again at once and the request sent on
// it, so the swap costs no request. Only while no earlier answer can still
// arrive: the late bound has passed since the last request was written (an
// earlier server's was waited out before this write). Once per request: a
// request that reached the line, even in part, is never sent again.
bool DeviceLink::ReopenForUnsentRequest(bool wroteBefore, std::int64_t lastWriteMs) {
  if (!report_.failure.nothingWritten) return false;
  if (wroteBefore && clock_() < lastWriteMs + lateMs_) return false;
  if (!port_.Reopen().ok) return false;
  portFailed_ = false;
  foreignSaid_ = false;
  // The failed write never went out: the line's last request is the one before.
  wroteOnce_ = wroteBefore;
  writtenAt_ = lastWriteMs;
  if (wroteOnce_) {
    // Past the late bound; what is left is the quiet after it, if any.
    int dropped = 0;
    std::int64_t firstMs = 0;
    const bool quiet = DrainUntilQuiet(lastWriteMs, lateMs_, dropped, firstMs);
    if (!quiet) return false;
  }
  return true;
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
  if (writeNote_) writeNote_(writeNoteContext_, clock_());
  // Taken before the write: a pause of this process around it can only
  // make the answer seem later, never sooner.
  writtenAtUs_ = NowUs();
  const platform::SerialStatus status = port_.Write(transmit, static_cast<std::size_t>(count));
  writtenAt_ = clock_();
  wroteOnce_ = true;
  frameBytes_ = count;
  firstReadEndUs_ = -1;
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
  // The first read that brings bytes after the write times the answer.
  if (firstReadEndUs_ < 0 && received_ > 0) {
    firstReadEndUs_ = NowUs();
    firstReadBytes_ = static_cast<std::int64_t>(received_);
  }
  return static_cast<int>(received_);
}

bool DeviceLink::ReadReply(std::uint16_t command, DataPackage& reply) {
  if (command == ShortReplyCommand) {
    if (ReadBytes(1) < 1) return AbandonAnswer(reply, AnswerFault::Silent);
    reply.element[0] = 0;
    reply.element[1] = 1;
    reply.element[2] = receive_[0];
    reply.element[3] = 0;
    return InStep(reply);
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
  // and the answer breaks off where the read limit passes without one.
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
  if (!InStep(reply)) return false;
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

// A whole answer is the device's to this request only when nothing came
// right after it (a second answer, a tail, noise), and when it did not
// come clearly sooner than the controller answers while more bytes come
// in the time its own answer would take: then the line is one answer
// behind, and this answer was an earlier request's.
bool DeviceLink::InStep(DataPackage& reply) {
  std::uint8_t following[kLinkBufferSize];
  std::size_t got = 0;
  platform::SerialStatus status = port_.ReadQueued(following, sizeof(following), &got);
  if (!status.ok) NoteFailure(status, false);
  if (report_.failed) return AbandonAnswer(reply, AnswerFault::PortFailed);
  if (got > 0) {
    report_.followingBytes = static_cast<int>(got);
    return AbandonAnswer(reply, AnswerFault::OutOfStep);
  }
  if (!wroteOnce_ || firstReadEndUs_ < 0) return true;
  const std::int64_t tookUs = firstReadEndUs_ - writtenAtUs_;
  // Rounded down: the wire's time is never taken for longer than it is.
  const std::int64_t wireUs = (frameBytes_ + firstReadBytes_) * 10 * 1000000 / baudRate_;
  if (times_.TooSoon(tookUs, wireUs)) {
    // Looked at as it comes (a short pause between looks), for as long as
    // the controller's own answer may take.
    const std::int64_t untilUs = writtenAtUs_ + times_.OwnAnswerByUs(wireUs);
    for (;;) {
      // A test's clock moves only with the line's reads.
      status = usFromClock_ ? port_.ReadAvailable(following, sizeof(following), &got)
                            : port_.ReadQueued(following, sizeof(following), &got);
      if (!status.ok) {
        NoteFailure(status, false);
        return AbandonAnswer(reply, AnswerFault::PortFailed);
      }
      if (got > 0) {
        report_.followingBytes = static_cast<int>(got);
        report_.soonerUs = tookUs;
        report_.usualUs = times_.UsualUs(wireUs);
        return AbandonAnswer(reply, AnswerFault::OutOfStep);
      }
      if (NowUs() >= untilUs) break;
      if (!usFromClock_) platform::SleepUs(kLookBehindPauseUs);
    }
  }
  // In step; after a look that found nothing, the controller answers
  // sooner now.
  times_.Add(tookUs, wireUs);
  return true;
}

// Everything the line brings is dropped until `lateMs` after `fromMs`, and
// then until it has been quiet for kQuarantineQuietMs: the quiet counts
// only from that mark on, so a byte that comes just before it is still
// waited out. A read lasts the port's read limit on a quiet line, so with
// an answer wait above 100 ms the quiet is one such read. A line that
// never goes quiet is given up on
// kQuarantineOverrunMs after the mark: what it brings then is no answer
// of the device's. Nothing is read once the mark and the quiet are past.
bool DeviceLink::DrainUntilQuiet(std::int64_t fromMs, std::int64_t lateMs, int& dropped,
                                 std::int64_t& firstMs) {
  std::uint8_t discarded[kQuarantineReadBytes];
  const std::int64_t mark = fromMs + lateMs;
  const std::int64_t limit = mark + kQuarantineOverrunMs;
  std::int64_t quietFrom = mark;
  for (std::int64_t now = clock_(); now < quietFrom + kQuarantineQuietMs && now < limit;) {
    // Until a byte has come, reads of one: such a read ends as the byte
    // arrives, which tells how late it came.
    const std::size_t ask = dropped == 0 ? 1 : sizeof(discarded);
    std::size_t received = 0;
    const platform::SerialStatus status = port_.Read(discarded, ask, &received);
    now = clock_();
    if (received > 0) {
      if (dropped == 0) firstMs = now - fromMs;
      dropped += static_cast<int>(received);
      quietFrom = std::max(mark, now);
    }
    if (!status.ok) {
      NoteFailure(status, false);
      return false;
    }
  }
  return true;
}

// After an answer that broke off: from the request's write, by the late
// bound.
void DeviceLink::Quarantine() {
  DrainUntilQuiet(writtenAt_, lateMs_, report_.droppedBytes, report_.firstDroppedMs);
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
