// Opening the LCD controller's port and giving it the line settings and read
// time-outs, each step reported with its own messages.
#pragma once

#include <string>

#include "platform/serial_port.h"
#include "server/console.h"

// What the console says of a port name that leads to another user's link or
// device, at start-up and when the port is opened again by its name.
constexpr char kForeignPortLine[] =
    "\nThe port's name leads to another user's link or device: not opened.\n";

// What a failed open prints after "Can't open com port.": the call's line
// with the system's code and words, then the cause and what to do (on
// Windows, error 5 on a COM port: another program has it open).
std::string OpenFailureLines(const char* portName, const platform::SerialStatus& opened);

enum class PortSetup {
  Ready,
  Failed,         // its messages are printed
  AnotherServer,  // the port is busy and `serverRunning` says why: nothing printed
};

// Prints the port line, opens `portName`, configures it and prints the
// baud-rate line (the rate the driver set; a rate it refused is named).
// After a failure the port stays as it is (open, when the open succeeded).
// A busy port is tried again for a moment; meanwhile `serverRunning` (when
// given) tells whether another server took the channel, and so holds the
// port.
PortSetup SetUpPort(platform::SerialPort& port, const char* portName, const Console& console,
                    bool (*serverRunning)() = nullptr);
