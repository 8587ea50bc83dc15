// Opening the LCD controller's port and giving it the line settings and read
// time-outs, each step reported with its own messages.
#pragma once

#include "platform/serial_port.h"
#include "server/console.h"

// What the console says of a port name that leads to another user's link or
// device, at start-up and when the port is opened again by its name.
constexpr char kForeignPortLine[] =
    "\nThe port's name leads to another user's link or device: not opened.\n";

// Prints the port line, opens `portName`, configures it and prints the
// baud-rate line. False after a failure, whose messages are printed; the
// port then stays as it is (open, when the open succeeded).
bool SetUpPort(platform::SerialPort& port, const char* portName, const Console& console);
