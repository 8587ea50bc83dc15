// Reading the emulator's --line-report back and naming each setting that
// differs from the line the server must set (see line_report.h).
#include "line_report.h"

#include <fstream>
#include <sstream>

namespace testsupport {
namespace {

// Each setting that the line must have, by the emulator's name for it.
const char* const kExpected[][2] = {
    {"speed", "115200"}, {"csize", "8"},  {"parenb", "0"}, {"cstopb", "0"},
    {"crtscts", "0"},    {"ixon", "0"},   {"ixoff", "0"},  {"ixany", "0"},
    {"icanon", "0"},     {"echo", "0"},   {"isig", "0"},   {"iexten", "0"},
    {"opost", "0"},      {"icrnl", "0"},  {"inlcr", "0"},  {"igncr", "0"},
    {"istrip", "0"},     {"inpck", "0"},  {"cread", "1"}};

}  // namespace

std::string LastReportLine(const std::string& path) {
  std::ifstream in(path);
  std::string line, last;
  while (std::getline(in, line)) last = line;
  return last;
}

std::string LineMismatches(const std::string& report) {
  std::string wrong;
  for (const auto& setting : kExpected) {
    const std::string want = std::string(setting[0]) + "=" + setting[1];
    std::istringstream items(report);
    std::string item, found;
    while (items >> item) {
      if (item.rfind(std::string(setting[0]) + "=", 0) == 0) found = item;
    }
    if (found != want) {
      wrong += "  " + (found.empty() ? std::string(setting[0]) + " missing" : found) + ", want " +
               want + "\n";
    }
  }
  return wrong;
}

}  // namespace testsupport
