// The serial port of the LCD controller: open without sharing, read and
// apply the line settings and read time-outs, byte transfers, close. One
// implementation per platform (win32/, posix/). Every failure keeps the
// platform's own error code (GetLastError, errno) for the caller's message.
// A port that fails (an adapter pulled out, a terminal whose other end went
// away) can be let go and opened again by its name with the same settings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace platform {

struct SerialStatus {
  bool ok = true;
  int error = 0;  // the platform's code when !ok
  // For a transfer that failed: the call whose failure it was, named as
  // the Win32 call that does the job ("ReadFile", "WriteFile", ...).
  const char* call = "";
  // For an open that was refused because the name leads to a link or a
  // device of another user (POSIX; root's devices are fine).
  bool foreign = false;
  // For a write that failed: not a byte of it went out (the call failed
  // before taking any), so the device cannot have seen any of it.
  bool nothingWritten = false;
};

// The classic line: 115200 baud, a read waiting 50 ms at most.
constexpr std::uint32_t kLineBaudRate = 115200;
constexpr std::uint32_t kReadTimeLimitMs = 50;

// What the device link needs of a line; a test can put a fake behind it.
class SerialIo {
 public:
  virtual ~SerialIo() = default;
  // Sends every byte; no time limit. Fails only when the line does.
  virtual SerialStatus Write(const std::uint8_t* bytes, std::size_t count) = 0;
  // Ends when `count` bytes have arrived or the read limit (50 ms unless the
  // server's --answer-ms sets it) after it began, with what
  // arrived by then in `buffer` (possibly nothing: still a success). Fails
  // when the line does: a time-out is no failure, a line that is gone is.
  virtual SerialStatus Read(std::uint8_t* buffer, std::size_t count, std::size_t* received) = 0;
  // Ends as soon as bytes have arrived, with those queued then (up to
  // `count`), or the read limit after it began with nothing. A stream read
  // this way gives each byte the limit after the one before it, as one-byte reads
  // would, for one call per burst. This form reads one byte.
  virtual SerialStatus ReadAvailable(std::uint8_t* buffer, std::size_t count,
                                     std::size_t* received) {
    return Read(buffer, count < 1 ? count : 1, received);
  }
  // Takes what the line has queued now, up to `count`, without waiting:
  // how a caller tells whether bytes followed an answer. This form sees
  // nothing.
  virtual SerialStatus ReadQueued(std::uint8_t* buffer, std::size_t count,
                                  std::size_t* received) {
    (void)buffer;
    (void)count;
    *received = 0;
    return SerialStatus{};
  }
  // Drops every byte the line has received and not yet read (PurgeComm with
  // PURGE_RXCLEAR, tcflush with TCIFLUSH). True when the driver did it.
  virtual bool DiscardInput() = 0;
  // Lets a failed line go (closes it, silently) and opens it again by the
  // name it was opened with, with the same settings and time-outs. Fails,
  // leaving the line closed, while it cannot be opened and configured.
  virtual SerialStatus Reopen() = 0;
  // Lets the line go; false (with the code) when the close itself failed.
  virtual SerialStatus Close() = 0;
  // The rate the line runs at, in baud: what one byte's time on it is
  // reckoned from. This form runs at the classic 115200.
  virtual std::uint32_t BaudRate() const { return kLineBaudRate; }
};

// Whether a driver that was asked for `asked` baud and set `set` runs the
// line at the asked rate: within 2%, what two UARTs still read each other
// at (a driver sets the nearest rate its clock divides to). 0 is no rate.
bool RateTaken(std::uint32_t asked, std::uint32_t set);

// What the platform keeps of an open line (Win32: its handle, DCB and
// COMMTIMEOUTS; POSIX: its descriptor, termios, file flags and answer
// timing), declared by each platform's serial_native.h.
struct SerialNative;

// A port is opened, then configured step by step, so that each step can be
// reported with its own message. The platform's records live in the
// object's SerialNative.
class SerialPort : public SerialIo {
 public:
  SerialPort();
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;
  ~SerialPort() override;  // closes a port left open, silently

  // "COM1" to "COM256" everywhere; on POSIX also an absolute device path
  // (the path each opens: port_names.h). No other program may hold the port (nor open it while we
  // do). On POSIX a link, or a device, of another user is refused (SerialStatus::foreign): a port
  // reopened by its name after it went away must still be ours.
  SerialStatus Open(const char* name);
  // Reads the line settings (GetCommState) and the time-outs (GetCommTimeouts).
  SerialStatus ReadSettings();
  SerialStatus ReadTimeouts();
  // Applies the rate (115200 baud unless set), 8N1, DTR and RTS on, no
  // flow control, to the settings read before (SetCommState); `baudRate`
  // gets the rate read back from the driver (GetCommState), 0 when none.
  // A rate the driver refuses, or sets off the one asked (RateTaken), fails.
  SerialStatus ApplyLineSettings(std::uint32_t* baudRate);
  // Reads end when every byte asked for arrived or the read limit after
  // they began (50 ms unless set); writes have no time limit (SetCommTimeouts).
  SerialStatus ApplyTimeouts();
  // The read limit ApplyTimeouts applies, from then on and at each Reopen:
  // for a controller slower to answer than 50 ms.
  void SetReadLimitMs(std::uint32_t limitMs) { readLimitMs_ = limitMs; }
  // The rate ApplyLineSettings applies, from then on and at each Reopen.
  void SetBaudRate(std::uint32_t baud) { askedRate_ = baud; }
  std::uint32_t AskedBaudRate() const { return askedRate_; }
  // The rate read back at the last ApplyLineSettings that took it.
  std::uint32_t BaudRate() const override { return lineRate_; }
  SerialStatus Close() override;
  bool IsOpen() const;

  SerialStatus Write(const std::uint8_t* bytes, std::size_t count) override;
  SerialStatus Read(std::uint8_t* buffer, std::size_t count, std::size_t* received) override;
  SerialStatus ReadAvailable(std::uint8_t* buffer, std::size_t count,
                             std::size_t* received) override;
  SerialStatus ReadQueued(std::uint8_t* buffer, std::size_t count,
                          std::size_t* received) override;
  bool DiscardInput() override;
  // Open, ReadSettings, ReadTimeouts, ApplyLineSettings and ApplyTimeouts
  // again on the name Open was last given.
  SerialStatus Reopen() override;

 private:
  const std::unique_ptr<SerialNative> native_;  // made with the port, never null
  char name_[256] = {};  // as Open was given it: a symlink is followed anew
  std::uint32_t readLimitMs_ = kReadTimeLimitMs;
  std::uint32_t askedRate_ = kLineBaudRate;
  std::uint32_t lineRate_ = kLineBaudRate;
};

// Whether -P may name a device by its absolute path on this platform (the
// names themselves: port_names.h).
bool SerialPortAcceptsDevicePaths();

}  // namespace platform
