// The serial ports as platform/posix reads them, from a sysfs and /dev tree
// laid out by the test as Linux lays them out (USB adapters of both kinds,
// UARTs with and without a chip behind them, virtual terminals), as the
// server lists them; and every platform's naming rules for ports.
#include "platform/port_list.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/port_names.h"
#include "server/port_listing.h"

namespace {

namespace fs = std::filesystem;

class FakeMachine : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("port-list-" + std::to_string(getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }

  void File(const std::string& path, const std::string& text) {
    fs::create_directories((root_ / path).parent_path());
    std::ofstream(root_ / path) << text;
  }
  void Folder(const std::string& path) { fs::create_directories(root_ / path); }
  // A link as sysfs and udev make them: relative to where it stands.
  void Link(const std::string& path, const std::string& target) {
    fs::create_directories((root_ / path).parent_path());
    fs::create_symlink(fs::relative(root_ / target, (root_ / path).parent_path()), root_ / path);
  }
  // A tty of /sys/class/tty whose device is `device`, with that driver.
  void Tty(const std::string& name, const std::string& device, const std::string& driver) {
    Folder("sys/" + device);
    Folder("sys/bus/drivers/" + driver);
    Link("sys/" + device + "/driver", "sys/bus/drivers/" + driver);
    Link("sys/class/tty/" + name + "/device", "sys/" + device);
  }
  std::string Root() const { return root_.string(); }

 private:
  fs::path root_;
};

TEST_F(FakeMachine, ListsEachPortWithWhatTheSystemTellsOfIt) {
  // An FTDI adapter: the tty hangs off the port device below the interface.
  const std::string ftdi = "devices/pci0000:00/0000:00:14.0/usb1/1-2";
  File("sys/" + ftdi + "/idVendor", "0403\n");
  File("sys/" + ftdi + "/idProduct", "6001\n");
  File("sys/" + ftdi + "/manufacturer", "FTDI\n");
  File("sys/" + ftdi + "/product", "FT232R USB UART\n");
  Tty("ttyUSB0", ftdi + "/1-2:1.0/ttyUSB0", "ftdi_sio");
  Link("dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10-if00-port0", "dev/ttyUSB0");
  // A CDC ACM device without a product name: the tty hangs off the interface.
  const std::string acm = "devices/pci0000:00/0000:00:14.0/usb1/1-3";
  File("sys/" + acm + "/idVendor", "2341\n");
  File("sys/" + acm + "/idProduct", "0043\n");
  File("sys/" + acm + "/manufacturer", "Arduino\n");
  Tty("ttyACM0", acm + "/1-3:1.0", "cdc_acm");
  Link("dev/serial/by-id/usb-Arduino_0043-if00", "dev/ttyACM0");
  // UARTs: ttyS2 and ttyS10 have a chip, ttyS1 none (type 0).
  for (const char* name : {"ttyS1", "ttyS2", "ttyS10"}) {
    Tty(name, std::string("devices/platform/serial8250/tty/") + name, "serial8250");
    File(std::string("sys/class/tty/") + name + "/type",
         name == std::string("ttyS1") ? "0\n" : "4\n");
  }
  // As newer kernels have it: the serial core's port and controller devices
  // between the tty and the UART, whose driver is the one to tell.
  const std::string pnp = "devices/pnp0/00:01";
  Folder("sys/bus/drivers/serial");
  Link("sys/" + pnp + "/driver", "sys/bus/drivers/serial");
  Tty("ttyS3", pnp + "/00:01:0/00:01:0.0", "port");
  Link("sys/" + pnp + "/00:01:0/driver", "sys/bus/drivers/ctrl");
  Folder("sys/bus/serial-base");
  Link("sys/" + pnp + "/00:01:0/subsystem", "sys/bus/serial-base");
  Link("sys/" + pnp + "/00:01:0/00:01:0.0/subsystem", "sys/bus/serial-base");
  File("sys/class/tty/ttyS3/type", "4\n");
  // Virtual terminals: no device behind them.
  Folder("sys/class/tty/tty0");
  Folder("sys/class/tty/ptmx");

  EXPECT_EQ(PortListText(platform::ListSerialPorts(Root().c_str())),
            "/dev/ttyACM0: /dev/serial/by-id/usb-Arduino_0043-if00, driver cdc_acm, "
            "USB 2341:0043 Arduino\n"
            "/dev/ttyS2: driver serial8250\n"
            "/dev/ttyS3: driver serial\n"
            "/dev/ttyS10: driver serial8250\n"
            "/dev/ttyUSB0: /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10-if00-port0, driver "
            "ftdi_sio, USB 0403:6001 FTDI FT232R USB UART\n");
}

TEST_F(FakeMachine, NoneIsSaidSo) {
  Folder("sys/class/tty/tty0");
  EXPECT_TRUE(platform::ListSerialPorts(Root().c_str()).empty());
  EXPECT_EQ(PortListText({}), "No serial ports found on this machine.\n");
  // No sysfs at all: none either, and no failure.
  EXPECT_TRUE(platform::ListSerialPorts((Root() + "/missing").c_str()).empty());
}

TEST(PortNames, SortByTheirNumber) {
  const std::vector<std::pair<const char*, const char*>> ordered = {{"COM2", "COM10"},
                                                                    {"COM9", "COM10"},
                                                                    {"/dev/ttyS2", "/dev/ttyS10"},
                                                                    {"/dev/ttyACM0", "/dev/ttyS0"},
                                                                    {"/dev/ttyS0", "/dev/ttyUSB0"}};
  for (const auto& [before, after] : ordered) {
    EXPECT_TRUE(platform::PortNameBefore(before, after)) << before << " < " << after;
    EXPECT_FALSE(platform::PortNameBefore(after, before)) << after << " < " << before;
  }
}

}  // namespace

// Every platform's naming rules, checked here whatever the build: the names
// -P takes, and the path each platform opens for a name.
TEST(PortNames, WhatMinusPTakes) {
  struct Case {
    const char* value;
    bool devicePaths;
    const char* port;  // "" for none
  };
  const Case cases[] = {
      {"COM1", false, "COM1"},     {"com3", false, "COM3"},
      {"COM256", false, "COM256"}, {"COM257", false, ""},
      {"COM0", false, ""},         {"COM03", false, ""},
      {"Com3", false, ""},         {"COM3x", false, ""},
      {"/dev/ttyUSB0", false, ""}, {"/dev/ttyUSB0", true, "/dev/ttyUSB0"},
      {"ttyUSB0", false, ""},      {"ttyUSB0", true, "/dev/ttyUSB0"},
      {"tty", true, ""},           {"tty/../sda", true, ""},
      {"dev/ttyS0", true, ""},     {"com12", true, "COM12"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::PortNamed(c.value, c.devicePaths), c.port)
        << c.value << (c.devicePaths ? " with device paths" : "");
  }
}

TEST(PortNames, ThePathEachPlatformOpens) {
  const std::vector<std::pair<const char*, const char*>> win32 = {{"COM1", "\\\\.\\COM1"},
                                                                  {"COM10", "\\\\.\\COM10"},
                                                                  {"COM256", "\\\\.\\COM256"},
                                                                  {"NUL", "NUL"}};
  for (const auto& [name, path] : win32) {
    char opened[64];
    ASSERT_TRUE(platform::Win32PortPath(name, opened, sizeof(opened))) << name;
    EXPECT_STREQ(opened, path) << name;
  }
  char small[8];
  EXPECT_FALSE(platform::Win32PortPath("COM1", small, sizeof(small)));
  const std::vector<std::pair<const char*, const char*>> posix = {
      {"COM1", "/dev/ttyS0"}, {"COM256", "/dev/ttyS255"}, {"/dev/pts/3", "/dev/pts/3"}};
  for (const auto& [name, path] : posix) {
    char opened[256];
    ASSERT_TRUE(platform::PosixPortPath(name, opened)) << name;
    EXPECT_STREQ(opened, path) << name;
  }
  char opened[256];
  for (const char* none : {"ttyUSB0", "COM0", "COM257", ""}) {
    EXPECT_FALSE(platform::PosixPortPath(none, opened)) << none;
  }
  const std::string tooLong = "/dev/" + std::string(251, 'x');
  EXPECT_FALSE(platform::PosixPortPath(tooLong.c_str(), opened));
  EXPECT_TRUE(platform::PosixPortPath(tooLong.substr(0, 255).c_str(), opened));
  EXPECT_EQ(platform::ListedTtyName("ttyUSB0"), "/dev/ttyUSB0");
}
