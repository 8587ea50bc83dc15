// The serial line as the server left it, read back from the device's side
// of the pty: the emulator's --line-report writes one line of name=value
// settings after each frame it takes in.
#pragma once

#include <string>

namespace testsupport {

// The last line of the report file; "" when there is none.
std::string LastReportLine(const std::string& path);
// The settings of a report line that differ from 115200 baud, 8 data bits,
// no parity, one stop bit, no flow control, raw: one per line, "" when
// the line is exactly that.
std::string LineMismatches(const std::string& report);

}  // namespace testsupport
