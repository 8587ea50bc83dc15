// The serial port on Windows: the \\.\COMn path, DCB and COMMTIMEOUTS,
// overlapped reads of each burst the line brings.
#include "platform/serial_port.h"

#include <windows.h>

#include <cstdio>
#include <cstring>

#include "platform/port_names.h"
#include "platform/win32/serial_native.h"

namespace platform {
namespace {

SerialStatus Failed() { return SerialStatus{false, static_cast<int>(GetLastError())}; }

SerialStatus CallFailed(const char* call) {
  return SerialStatus{false, static_cast<int>(GetLastError()), call};
}

// One transfer with a fresh OVERLAPPED record and its own event, waited for
// with GetOverlappedResult when the driver reports it pending.
template <typename Transfer>
SerialStatus RunTransfer(HANDLE port, const char* call, Transfer transfer, DWORD* moved) {
  OVERLAPPED record;
  std::memset(&record, 0, sizeof(record));
  record.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (!record.hEvent) return CallFailed("CreateEventA");
  SerialStatus status;
  if (!transfer(&record)) {
    if (GetLastError() != ERROR_IO_PENDING) {
      status = CallFailed(call);
    } else if (!GetOverlappedResult(port, &record, moved, TRUE)) {
      status = CallFailed("GetOverlappedResult");
    }
  }
  CloseHandle(record.hEvent);
  return status;
}

}  // namespace

bool SerialPortAcceptsDevicePaths() { return false; }

SerialPort::SerialPort() : native_(new SerialNative) {}

SerialPort::~SerialPort() {
  if (IsOpen()) Close();
}

bool SerialPort::IsOpen() const { return native_->port != INVALID_HANDLE_VALUE; }

SerialStatus SerialPort::Open(const char* name) {
  if (IsOpen()) return SerialStatus{false, ERROR_ALREADY_INITIALIZED};
  // A name longer than any port's is cut short, and the open fails on it.
  char path[sizeof(name_) + 4];
  Win32PortPath(name, path, sizeof(path));
  // Share mode 0: no other program may open the port while we hold it.
  HANDLE port = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                            nullptr);
  if (port == INVALID_HANDLE_VALUE) return Failed();
  if (name != name_) {
    std::strncpy(name_, name, sizeof(name_) - 1);
    name_[sizeof(name_) - 1] = '\0';
  }
  native_->port = port;
  return SerialStatus{};
}

SerialStatus SerialPort::ReadSettings() {
  DCB settings;
  std::memset(&settings, 0, sizeof(settings));
  settings.DCBlength = sizeof(DCB);
  if (!GetCommState(native_->port, &settings)) return Failed();
  native_->settings = settings;
  return SerialStatus{};
}

SerialStatus SerialPort::ReadTimeouts() {
  COMMTIMEOUTS timeouts;
  std::memset(&timeouts, 0, sizeof(timeouts));
  if (!GetCommTimeouts(native_->port, &timeouts)) return Failed();
  native_->timeouts = timeouts;
  return SerialStatus{};
}

SerialStatus SerialPort::ApplyLineSettings(std::uint32_t* baudRate) {
  DCB settings = native_->settings;
  // Every field not set here keeps what GetCommState gave.
  settings.DCBlength = sizeof(DCB);
  settings.BaudRate = askedRate_;
  settings.fBinary = TRUE;
  settings.fParity = FALSE;
  settings.fOutxCtsFlow = FALSE;
  settings.fOutxDsrFlow = FALSE;
  settings.fDtrControl = DTR_CONTROL_ENABLE;
  settings.fDsrSensitivity = FALSE;
  settings.fTXContinueOnXoff = TRUE;
  settings.fOutX = FALSE;
  settings.fInX = FALSE;
  settings.fErrorChar = FALSE;
  settings.fNull = FALSE;
  settings.fRtsControl = RTS_CONTROL_ENABLE;
  settings.fAbortOnError = FALSE;
  settings.XonLim = 256;
  settings.XoffLim = 256;
  settings.ByteSize = 8;
  settings.Parity = NOPARITY;
  settings.StopBits = ONESTOPBIT;
  if (!SetCommState(native_->port, &settings)) return Failed();
  native_->settings = settings;
  // What the driver set, which may be the nearest its clock divides to.
  DCB set;
  std::memset(&set, 0, sizeof(set));
  set.DCBlength = sizeof(DCB);
  if (!GetCommState(native_->port, &set)) return Failed();
  *baudRate = set.BaudRate;
  if (!RateTaken(askedRate_, set.BaudRate)) return SerialStatus{false, ERROR_INVALID_PARAMETER};
  lineRate_ = set.BaudRate;
  return SerialStatus{};
}

SerialStatus SerialPort::ApplyTimeouts() {
  COMMTIMEOUTS timeouts = native_->timeouts;
  // A read returns when all bytes arrived or the read limit (50 ms unless
  // set) after it began; writes have no time limit.
  timeouts.ReadIntervalTimeout = 0;
  timeouts.ReadTotalTimeoutMultiplier = 0;
  timeouts.ReadTotalTimeoutConstant = readLimitMs_;
  timeouts.WriteTotalTimeoutMultiplier = 0;
  timeouts.WriteTotalTimeoutConstant = 0;
  if (!SetCommTimeouts(native_->port, &timeouts)) return Failed();
  native_->timeouts = timeouts;
  return SerialStatus{};
}

SerialStatus SerialPort::Close() {
  if (!IsOpen()) return SerialStatus{false, ERROR_INVALID_HANDLE};
  HANDLE port = native_->port;
  native_->port = INVALID_HANDLE_VALUE;
  if (!CloseHandle(port)) return Failed();
  return SerialStatus{};
}

SerialStatus SerialPort::Write(const std::uint8_t* bytes, std::size_t count) {
  if (!IsOpen()) return SerialStatus{false, ERROR_INVALID_HANDLE, "WriteFile"};
  HANDLE port = native_->port;
  DWORD written = 0;
  SerialStatus status = RunTransfer(
      port, "WriteFile",
      [&](OVERLAPPED* record) {
        return WriteFile(port, bytes, static_cast<DWORD>(count), &written, record) != 0;
      },
      &written);
  // Refused by WriteFile itself (not by a transfer once begun): none of it
  // reached the driver.
  status.nothingWritten = !status.ok && written == 0 && std::strcmp(status.call, "WriteFile") == 0;
  return status;
}

SerialStatus SerialPort::Read(std::uint8_t* buffer, std::size_t count, std::size_t* received) {
  *received = 0;
  if (!IsOpen()) return SerialStatus{false, ERROR_INVALID_HANDLE, "ReadFile"};
  HANDLE port = native_->port;
  DWORD got = 0;
  const SerialStatus status = RunTransfer(
      port, "ReadFile",
      [&](OVERLAPPED* record) {
        return ReadFile(port, buffer, static_cast<DWORD>(count), &got, record) != 0;
      },
      &got);
  *received = got;
  if (!status.ok || got >= count) return status;
  // A read that ran out of time looks the same as one on a line that is
  // gone (Wine's COM port on a terminal whose other end closed keeps
  // ending reads by their time-out); the port's error state tells them
  // apart, and fails with the driver's code (ERROR_NOT_READY there).
  DWORD errors = 0;
  COMSTAT state;
  if (!ClearCommError(port, &errors, &state)) return CallFailed("ClearCommError");
  return status;
}

// A read per burst with the port's one time-out: the first byte is given
// the 50 ms (a read of one), and what the driver queued by then, the rest
// of the burst, is read at once with it, as its count is known
// (ClearCommError). The next call gives the next byte its 50 ms again.
SerialStatus SerialPort::ReadAvailable(std::uint8_t* buffer, std::size_t count,
                                       std::size_t* received) {
  *received = 0;
  if (count == 0) return SerialStatus{};
  std::size_t first = 0;
  SerialStatus status = Read(buffer, 1, &first);
  if (!status.ok || first == 0) return status;
  *received = first;
  DWORD errors = 0;
  COMSTAT state;
  if (!ClearCommError(native_->port, &errors, &state)) return SerialStatus{};
  std::size_t queued = state.cbInQue;
  if (queued > count - 1) queued = count - 1;
  if (queued == 0) return SerialStatus{};
  std::size_t rest = 0;
  status = Read(buffer + 1, queued, &rest);
  *received += rest;
  return status;
}

// What the driver has queued (ClearCommError's count) is read at once, so
// the read's time-out never starts.
SerialStatus SerialPort::ReadQueued(std::uint8_t* buffer, std::size_t count,
                                    std::size_t* received) {
  *received = 0;
  if (!IsOpen()) return SerialStatus{false, ERROR_INVALID_HANDLE, "ReadFile"};
  DWORD errors = 0;
  COMSTAT state;
  if (!ClearCommError(native_->port, &errors, &state)) return CallFailed("ClearCommError");
  std::size_t queued = state.cbInQue;
  if (queued > count) queued = count;
  if (queued == 0) return SerialStatus{};
  return Read(buffer, queued, received);
}

bool SerialPort::DiscardInput() {
  if (!IsOpen()) return false;
  return PurgeComm(native_->port, PURGE_RXCLEAR) != 0;
}

}  // namespace platform
