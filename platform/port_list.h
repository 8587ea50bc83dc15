// The serial ports of this machine, with what its system tells of each, for
// a user who must find the name to give -P. One implementation per platform:
// POSIX reads sysfs and /dev/serial/by-id, Win32 the ports the system
// registers (HKLM\HARDWARE\DEVICEMAP\SERIALCOMM).
#pragma once

#include <string>
#include <vector>

namespace platform {

struct PortFacts {
  std::string name;    // as -P takes it: "/dev/ttyUSB0", "COM3"
  std::string device;  // Win32: the device name registered for it ("\Device\Serial0")
  std::string byId;    // POSIX: its stable link in /dev/serial/by-id, "" for none
  std::string driver;  // POSIX: the kernel driver ("ftdi_sio", "cdc_acm", "serial8250")
  // POSIX, for a USB device: its vendor and product ids (four hex digits)
  // and the names it gives itself ("" where it gives none).
  std::string usbVendor;
  std::string usbProduct;
  std::string manufacturer;
  std::string product;
};

// The ports, in the order of their names (PortNameBefore: ttyS2 before
// ttyS10, COM2 before COM10). POSIX: `root` is the folder /sys and /dev are looked for in, ""
// for this machine's own (a test lays out a tree of its own); a ttyS port
// with no UART behind it is left out. Win32 ignores `root`. Nothing found,
// or nothing readable: none.
std::vector<PortFacts> ListSerialPorts(const char* root = "");

}  // namespace platform
