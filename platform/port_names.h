// How a serial port is named, every rule in one place and alike on every
// platform: the names -P takes, the path each platform opens for a name,
// the names --list-ports gives and the order it lists them in. Plain text
// rules, so that every platform's can be checked on any.
#pragma once

#include <cstddef>
#include <string>

namespace platform {

constexpr int kHighestComPort = 256;
// The n of a name "COMn", n from 1 to 256 written without a leading 0; 0
// for any other name.
int ComPortNumber(const char* name);

// The port a -P value names: "COM1" to "COM256" for "com" or "COM" and 1
// to 256; with device paths (SerialPortAcceptsDevicePaths), also an
// absolute path, or a device name beginning with "tty", which is taken in
// /dev. "" for none.
std::string PortNamed(const char* value, bool acceptDevicePaths);

// The path Win32 opens a port by: COMn as \\.\COMn (COM10 and above open
// only so, and every COM port takes it), any other name as it is. False
// when it does not fit.
bool Win32PortPath(const char* name, char* path, std::size_t size);

// The path POSIX opens a port by: COMn is /dev/ttyS(n-1) (the Cygwin and
// MSYS2 convention); an absolute path is itself. False for any other name,
// or one that does not fit.
bool PosixPortPath(const char* name, char (&path)[256]);

// The name --list-ports gives the POSIX terminal device `entry` of
// /sys/class/tty ("ttyUSB0"): its path in /dev, as -P takes it.
std::string ListedTtyName(const std::string& entry);

// Whether `a` comes before `b` in the order ports are listed (ttyS2 before
// ttyS10, COM2 before COM10): the digits at the end of a name compared as
// a number.
bool PortNameBefore(const std::string& a, const std::string& b);

}  // namespace platform
