// What a POSIX serial port keeps of its line (platform/serial_port.h): the
// descriptor, the termios settings, the file flags and read limit that
// stand in for Win32's time-outs, and what its reads go by to look for an
// answer as it comes. Used by platform/posix/serial_port.cpp alone.
#pragma once

#include <termios.h>

#include <cstdint>

namespace platform {

// The POSIX counterpart of COMMTIMEOUTS: the file flags read at set-up and
// the read limit that Read() keeps with poll() (VTIME counts tenths).
struct ReadTiming {
  int fileFlags = 0;
  std::uint32_t readLimitMs = 0;
};

// When the answer to what was written last can come.
struct AnswerTiming {
  std::int64_t lineFreeNs = 0;    // when the bytes written last have crossed the line
  std::int64_t writtenNs = 0;     // when they were written (monotonic ns)
  std::int64_t firstBytesNs = 0;  // how soon after a write bytes came last time (0: unknown)
  bool awaited = false;           // nothing read since the last write
};

struct SerialNative {
  int fd = -1;
  termios settings = {};
  ReadTiming timing;
  AnswerTiming answer;
};

}  // namespace platform
