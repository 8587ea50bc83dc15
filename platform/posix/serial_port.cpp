// The serial port on POSIX: termios, poll-based reads with the per-byte
// time-out, looking for an answer around the moment it can have come. It
// opens nothing that is not a terminal.
#include "platform/serial_port.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/port_names.h"
#include "platform/posix/line_rate.h"
#include "platform/posix/port_path.h"
#include "platform/posix/serial_native.h"
#include "platform/posix/spin_clock.h"

namespace platform {
namespace {

SerialStatus Failed() { return SerialStatus{false, errno}; }

// A transfer's failure: POSIX has no ReadFile or WriteFile, but the
// messages name the call that does the job, as on Windows.
SerialStatus TransferFailed(int error, const char* call) {
  return SerialStatus{false, error, call};
}
constexpr char kReadCall[] = "ReadFile";
constexpr char kWriteCall[] = "WriteFile";
SerialStatus WriteFailed(int error, std::size_t done) {
  SerialStatus status = TransferFailed(error, kWriteCall);
  status.nothingWritten = done == 0;
  return status;
}

SerialStatus Foreign() {
  SerialStatus status{false, EPERM};
  status.foreign = true;
  return status;
}

}  // namespace

bool SerialPortAcceptsDevicePaths() { return true; }

SerialPort::SerialPort() : native_(new SerialNative) {}

SerialPort::~SerialPort() {
  if (IsOpen()) Close();
}

bool SerialPort::IsOpen() const { return native_->fd >= 0; }

SerialStatus SerialPort::Open(const char* name) {
  if (IsOpen()) return SerialStatus{false, EBUSY};
  char path[256];
  if (!PosixPortPath(name, path)) return SerialStatus{false, ENOENT};
  if (name != name_) std::snprintf(name_, sizeof(name_), "%s", name);
  // Every link on the way counts: one of ours may lead through another's.
  if (!WalkLinks(path).foreignLink.empty()) return Foreign();
  // Non-blocking, so that the open does not wait for a carrier; reads and
  // writes wait with poll().
  const int fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return Failed();
  struct stat device;
  if (fstat(fd, &device) != 0 || !OwnedByUsOrRoot(device.st_uid)) {
    close(fd);
    return Foreign();
  }
  if (!isatty(fd)) {
    const int error = errno;
    close(fd);
    return SerialStatus{false, error};
  }
  // No sharing: flock keeps out a second server (even one run by root),
  // TIOCEXCL every other program that opens the device.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0 || ioctl(fd, TIOCEXCL) != 0) {
    // A lock held elsewhere says EWOULDBLOCK: the port is busy.
    const int error = errno == EWOULDBLOCK ? EBUSY : errno;
    close(fd);
    return SerialStatus{false, error};
  }
  native_->fd = fd;
  return SerialStatus{};
}

SerialStatus SerialPort::ReadSettings() {
  termios settings;
  if (tcgetattr(native_->fd, &settings) != 0) return Failed();
  native_->settings = settings;
  return SerialStatus{};
}

SerialStatus SerialPort::ReadTimeouts() {
  const int flags = fcntl(native_->fd, F_GETFL);
  if (flags < 0) return Failed();
  native_->timing = ReadTiming{flags, 0};
  return SerialStatus{};
}

SerialStatus SerialPort::ApplyLineSettings(std::uint32_t* baudRate) {
  const int fd = native_->fd;
  termios settings = native_->settings;
  // Raw bytes both ways: no translation, no echo, no signals, no XON/XOFF.
  settings.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR |
                                             ICRNL | IXON | IXOFF | IXANY | INPCK);
  settings.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  settings.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  // 8 data bits, no parity, one stop bit, no hardware flow control.
  settings.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
  settings.c_cflag |= CS8 | CREAD | CLOCAL;
  settings.c_cc[VMIN] = 0;
  settings.c_cc[VTIME] = 0;
  // A rate termios has no constant for (250000, say) goes on after the
  // rest, through the driver's arbitrary-rate request.
  const bool standardRate = linerate::PutStandardRate(settings, askedRate_);
  if (tcsetattr(fd, TCSANOW, &settings) != 0) return Failed();
  if (!standardRate && !linerate::SetArbitraryRate(fd, askedRate_)) return Failed();
  // DTR and RTS on. A pseudo-terminal has no modem lines and refuses the
  // request; that is no fault of the line.
  int lines = TIOCM_DTR | TIOCM_RTS;
  if (ioctl(fd, TIOCMBIS, &lines) != 0 && errno != ENOTTY && errno != EINVAL && errno != ENOTSUP) {
    return Failed();
  }
  native_->settings = settings;
  // What the driver set, which may be the nearest its clock divides to.
  const std::uint32_t setRate = linerate::ReadRate(fd);
  *baudRate = setRate;
  if (!RateTaken(askedRate_, setRate)) return SerialStatus{false, EINVAL};
  lineRate_ = setRate;
  return SerialStatus{};
}

SerialStatus SerialPort::ApplyTimeouts() {
  ReadTiming& timing = native_->timing;
  if (fcntl(native_->fd, F_SETFL, timing.fileFlags | O_NONBLOCK) != 0) return Failed();
  timing.readLimitMs = readLimitMs_;
  return SerialStatus{};
}

SerialStatus SerialPort::Close() {
  if (!IsOpen()) return SerialStatus{false, EBADF};
  const int fd = native_->fd;
  native_->fd = -1;
  // The exclusive mode would outlast us while another process (such as the
  // emulator) keeps the device open.
  ioctl(fd, TIOCNXCL);
  if (close(fd) != 0) return Failed();
  return SerialStatus{};
}

namespace {

// How long a byte takes on an 8N1 line: ten bits.
std::int64_t ByteNs(std::uint32_t baudRate) { return 10 * 1000000000LL / baudRate; }
// A read that finds nothing queued looks again for kFirstLookNs: a device
// on USB, or a terminal's other end, may answer within microseconds of the
// request. Past that it sleeps in ppoll (any byte wakes it at once) until
// kAheadNs before the bytes asked for can all have crossed the line, then
// looks for kDueLookNs around that moment, so that an answer at wire speed
// is read as it comes rather than after the wait to be scheduled again.
// 0.4 ms of a processor per read at most.
constexpr std::int64_t kFirstLookNs = 100000;
constexpr std::int64_t kAheadNs = 100000;
constexpr std::int64_t kDueLookNs = 200000;

// Reads until `count` bytes have come or `limitMs` have passed since the
// call began; with `burst`, ends as soon as bytes have come and no more
// are queued. `dueNs`: when the bytes can all be there at the earliest.
SerialStatus ReadFromLine(int fd, std::uint32_t limitMs, std::int64_t dueNs, std::uint8_t* buffer,
                          std::size_t count, std::size_t* received, bool burst) {
  *received = 0;
  const std::int64_t startNs = spin::NowNs();
  const std::int64_t deadlineNs = startNs + std::int64_t{limitMs} * 1000000;
  bool hungUp = false;
  bool limitReached = false;
  while (*received < count) {
    // With VMIN and VTIME 0 a read returns 0 when nothing is queued.
    const ssize_t got = read(fd, buffer + *received, count - *received);
    if (got > 0) {
      *received += static_cast<std::size_t>(got);
      continue;
    }
    if (got < 0 && errno != EAGAIN && errno != EINTR) return TransferFailed(errno, kReadCall);
    // What came is handed over; a hang-up after it fails the next read.
    if (burst && *received > 0) break;
    // The other end of the line is gone: end of file, which the driver
    // gives as EIO to the next read.
    if (got == 0 && hungUp) return TransferFailed(EIO, kReadCall);
    if (limitReached) break;
    const std::int64_t now = spin::NowNs();
    const std::int64_t left = deadlineNs - now;
    if (left <= 0) {
      // One more read once the limit is seen: bytes that came while this
      // process was held up (descheduled, stopped) after the last one count.
      limitReached = true;
      continue;
    }
    if (now - startNs < kFirstLookNs || (now >= dueNs - kAheadNs && now < dueNs + kDueLookNs)) {
      spin::Pause();
      continue;
    }
    const std::int64_t wakeNs = now < dueNs - kAheadNs ? dueNs - kAheadNs - now : left;
    const std::int64_t sleepNs = wakeNs < left ? wakeNs : left;
    const timespec limit = {static_cast<time_t>(sleepNs / 1000000000),
                            static_cast<long>(sleepNs % 1000000000)};
    pollfd ready = {fd, POLLIN, 0};
    const int polled = ppoll(&ready, 1, &limit, nullptr);
    if (polled < 0 && errno != EINTR) return TransferFailed(errno, kReadCall);
    if (polled > 0 && (ready.revents & (POLLERR | POLLNVAL))) return TransferFailed(EIO, kReadCall);
    // Bytes queued before a hang-up are still read; then the read fails.
    hungUp = polled > 0 && (ready.revents & POLLHUP);
  }
  return SerialStatus{};
}

// When `count` more bytes can have crossed the line at the earliest: after
// what was written last has gone out, one byte time each.
std::int64_t DueNs(std::int64_t lineFreeNs, std::size_t count, std::uint32_t baudRate) {
  const std::int64_t now = spin::NowNs();
  return (lineFreeNs > now ? lineFreeNs : now) +
         static_cast<std::int64_t>(count) * ByteNs(baudRate);
}

}  // namespace

SerialStatus SerialPort::Write(const std::uint8_t* bytes, std::size_t count) {
  if (!IsOpen()) return TransferFailed(EBADF, kWriteCall);
  std::size_t done = 0;
  while (done < count) {
    const ssize_t put = write(native_->fd, bytes + done, count - done);
    if (put > 0) {
      done += static_cast<std::size_t>(put);
      continue;
    }
    if (put < 0 && errno != EAGAIN && errno != EINTR) return WriteFailed(errno, done);
    pollfd ready = {native_->fd, POLLOUT, 0};
    if (poll(&ready, 1, -1) < 0 && errno != EINTR) return WriteFailed(errno, done);
    // A terminal whose other end is gone hangs up: the driver's EIO.
    if (ready.revents & (POLLERR | POLLHUP | POLLNVAL)) return WriteFailed(EIO, done);
  }
  AnswerTiming& answer = native_->answer;
  answer.lineFreeNs = DueNs(answer.lineFreeNs, count, lineRate_);
  answer.writtenNs = spin::NowNs();
  answer.awaited = true;
  return SerialStatus{};
}

namespace {

// The first read after a write expects the answer when the line's time
// says, or as soon as the device's first bytes came last time when that
// was sooner (a USB device, a terminal's other end): its look then begins
// about when they come.
SerialStatus ReadFor(SerialNative& native, std::uint32_t lineRate, std::uint8_t* buffer,
                     std::size_t count, std::size_t* received, bool burst) {
  *received = 0;
  if (native.fd < 0) return TransferFailed(EBADF, kReadCall);
  const ReadTiming& timing = native.timing;
  AnswerTiming& answer = native.answer;
  std::int64_t dueNs = DueNs(answer.lineFreeNs, burst ? 1 : count, lineRate);
  if (answer.awaited && answer.firstBytesNs > 0 &&
      answer.writtenNs + answer.firstBytesNs < dueNs) {
    dueNs = answer.writtenNs + answer.firstBytesNs;
  }
  const SerialStatus status =
      ReadFromLine(native.fd, timing.readLimitMs, dueNs, buffer, count, received, burst);
  if (answer.awaited && *received > 0) {
    answer.firstBytesNs = spin::NowNs() - answer.writtenNs;
    answer.awaited = false;
  }
  return status;
}

}  // namespace

SerialStatus SerialPort::Read(std::uint8_t* buffer, std::size_t count, std::size_t* received) {
  return ReadFor(*native_, lineRate_, buffer, count, received, false);
}

SerialStatus SerialPort::ReadAvailable(std::uint8_t* buffer, std::size_t count,
                                       std::size_t* received) {
  return ReadFor(*native_, lineRate_, buffer, count, received, true);
}

SerialStatus SerialPort::ReadQueued(std::uint8_t* buffer, std::size_t count,
                                    std::size_t* received) {
  *received = 0;
  if (!IsOpen()) return TransferFailed(EBADF, kReadCall);
  while (*received < count) {
    // Non-blocking with VMIN and VTIME 0: 0 or EAGAIN when nothing is queued.
    const ssize_t got = read(native_->fd, buffer + *received, count - *received);
    if (got > 0) {
      *received += static_cast<std::size_t>(got);
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && errno != EAGAIN) return TransferFailed(errno, kReadCall);
    break;
  }
  return SerialStatus{};
}

bool SerialPort::DiscardInput() {
  if (!IsOpen()) return false;
  return tcflush(native_->fd, TCIFLUSH) == 0;
}

}  // namespace platform
