#include "relay_dumps.h"

#include <cstdlib>
#include <sstream>

namespace clienttest {

const char kRequestHeading[] = "Content in Shared memory (before data \nis written to LCD buffer): \n";
const char kReplyHeading[] = "Content in Shared memory (after LCD buffer is written):\n";
const char kNotice[] =
    "Data in Shared memory will not be written to the LCD buffer \n"
    "because the data package is not correct!!! \n\n";

std::vector<long> DumpAfter(const std::string& output, const std::string& heading) {
  std::vector<long> numbers;
  const size_t at = output.find(heading);
  if (at == std::string::npos) return numbers;
  const size_t open = at + heading.size();
  const size_t close = output.find(']', open);
  if (output.compare(open, 1, "[") != 0 || close == std::string::npos) return numbers;
  std::stringstream list(output.substr(open + 1, close - open - 1));
  std::string item;
  while (std::getline(list, item, ',')) numbers.push_back(std::strtol(item.c_str(), nullptr, 10));
  return numbers;
}

std::vector<long> HelloWorldDump() {
  std::vector<long> dump{104, 101, 108, 108, 111, 32, 119, 111, 114, 108, 100, 0};
  dump.resize(104, 0);
  return dump;
}

}  // namespace clienttest
