// The serial ports as Linux tells of them: every entry of /sys/class/tty
// with a device behind it (pseudo terminals and consoles have none), its
// driver, the USB device it hangs off where it does, and the stable name
// udev links to it in /dev/serial/by-id.
#include "platform/port_list.h"

#include <dirent.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "platform/port_names.h"

namespace platform {
namespace {

std::vector<std::string> Entries(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = opendir(folder.c_str());
  if (!dir) return names;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  return names;
}

// The last part of where a link leads; "" when it is no link.
std::string LinkTargetName(const std::string& link) {
  char target[PATH_MAX];
  const ssize_t length = readlink(link.c_str(), target, sizeof(target) - 1);
  if (length <= 0) return "";
  const std::string path(target, static_cast<std::size_t>(length));
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The first line of a small sysfs file, without its line end; "" when it
// cannot be read.
std::string FirstLine(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "r");
  if (!file) return "";
  char line[256] = "";
  const bool read = std::fgets(line, sizeof(line), file) != nullptr;
  std::fclose(file);
  if (!read) return "";
  std::string text = line;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

bool Exists(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0;
}

// The USB device a tty hangs off: the nearest folder above its device that
// has a vendor id (the interface's parent for ttyUSB and ttyACM alike).
void AddUsbFacts(const std::string& deviceFolder, const std::string& sysRoot, PortFacts& port) {
  std::string folder = deviceFolder;
  for (int up = 0; up < 4; ++up) {
    const std::size_t slash = folder.find_last_of('/');
    if (Exists(folder + "/idVendor")) {
      port.usbVendor = FirstLine(folder + "/idVendor");
      port.usbProduct = FirstLine(folder + "/idProduct");
      port.manufacturer = FirstLine(folder + "/manufacturer");
      port.product = FirstLine(folder + "/product");
      return;
    }
    if (slash == std::string::npos || folder.size() <= sysRoot.size()) return;
    folder = folder.substr(0, slash);
  }
}

}  // namespace

std::vector<PortFacts> ListSerialPorts(const char* root) {
  const std::string base = root ? root : "";
  const std::string sys = base + "/sys";
  const std::string classFolder = sys + "/class/tty";
  const std::string byIdFolder = base + "/dev/serial/by-id";
  std::vector<std::string> byIdNames = Entries(byIdFolder);
  std::sort(byIdNames.begin(), byIdNames.end());
  std::vector<PortFacts> ports;
  for (const std::string& name : Entries(classFolder)) {
    const std::string entry = classFolder + "/" + name;
    char resolved[PATH_MAX];
    if (!realpath((entry + "/device").c_str(), resolved)) continue;  // no device: virtual
    // The 8250 driver makes ttyS0 to ttyS31 whether or not a UART is there.
    if (FirstLine(entry + "/type") == "0") continue;
    PortFacts port;
    port.name = ListedTtyName(name);
    // Newer kernels put the serial core's own port and controller devices
    // (drivers "port" and "ctrl") between the tty and the UART's device.
    std::string device = resolved;
    for (int up = 0; up < 3 && LinkTargetName(device + "/subsystem") == "serial-base"; ++up) {
      device = device.substr(0, device.find_last_of('/'));
    }
    port.driver = LinkTargetName(device + "/driver");
    AddUsbFacts(device, sys, port);
    for (const std::string& link : byIdNames) {
      if (LinkTargetName(byIdFolder + "/" + link) == name) {
        port.byId = "/dev/serial/by-id/" + link;
        break;
      }
    }
    ports.push_back(port);
  }
  std::sort(ports.begin(), ports.end(),
            [](const PortFacts& a, const PortFacts& b) { return PortNameBefore(a.name, b.name); });
  return ports;
}

}  // namespace platform
