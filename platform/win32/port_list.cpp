// The serial ports Windows registers: each value of
// HKLM\HARDWARE\DEVICEMAP\SERIALCOMM names a port's device and holds its
// COM name (Wine fills the key from its dosdevices).
#include "platform/port_list.h"

#include <windows.h>

#include <algorithm>

#include "platform/port_names.h"

namespace platform {

std::vector<PortFacts> ListSerialPorts(const char*) {
  std::vector<PortFacts> ports;
  HKEY key;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) !=
      ERROR_SUCCESS) {
    return ports;  // no key: no port registered
  }
  for (DWORD index = 0;; ++index) {
    char device[256];
    DWORD deviceLength = sizeof(device);
    BYTE data[256];
    DWORD dataLength = sizeof(data) - 1;
    DWORD type = 0;
    const LONG result =
        RegEnumValueA(key, index, device, &deviceLength, nullptr, &type, data, &dataLength);
    if (result == ERROR_NO_MORE_ITEMS) break;
    if (result != ERROR_SUCCESS) continue;  // a value too long for a port's name
    if (type != REG_SZ) continue;
    data[dataLength] = '\0';
    PortFacts port;
    port.name = reinterpret_cast<const char*>(data);
    port.device = device;
    if (!port.name.empty()) ports.push_back(port);
  }
  RegCloseKey(key);
  std::sort(ports.begin(), ports.end(),
            [](const PortFacts& a, const PortFacts& b) { return PortNameBefore(a.name, b.name); });
  return ports;
}

}  // namespace platform
