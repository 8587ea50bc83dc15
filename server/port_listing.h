// The text of server --list-ports: a line a port, with what the system
// tells of it, or a line saying there is none.
#pragma once

#include <string>
#include <vector>

#include "platform/port_list.h"

extern const char kNoPortsLine[];

// "/dev/ttyUSB0: /dev/serial/by-id/usb-FTDI_...-port0, driver ftdi_sio, USB
// 0403:6001 FTDI FT232R USB UART"; "COM3: \Device\Serial2".
std::string PortListText(const std::vector<platform::PortFacts>& ports);
