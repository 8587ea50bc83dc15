// Each port as a user reads it to find the name for -P: the name first,
// then only the facts the system has.
#include "server/port_listing.h"

const char kNoPortsLine[] = "No serial ports found on this machine.\n";

namespace {

void AddFact(std::string& line, const std::string& fact) {
  if (fact.empty()) return;
  line += line.back() == ':' ? " " : ", ";
  line += fact;
}

}  // namespace

std::string PortListText(const std::vector<platform::PortFacts>& ports) {
  if (ports.empty()) return kNoPortsLine;
  std::string text;
  for (const platform::PortFacts& port : ports) {
    std::string line = port.name + ":";
    AddFact(line, port.device);
    AddFact(line, port.byId);
    if (!port.driver.empty()) AddFact(line, "driver " + port.driver);
    if (!port.usbVendor.empty()) {
      std::string usb = "USB " + port.usbVendor + ":" + port.usbProduct;
      if (!port.manufacturer.empty()) usb += " " + port.manufacturer;
      if (!port.product.empty()) usb += " " + port.product;
      AddFact(line, usb);
    }
    // A port the system tells nothing more of.
    if (line.back() == ':') line.pop_back();
    text += line + "\n";
  }
  return text;
}
