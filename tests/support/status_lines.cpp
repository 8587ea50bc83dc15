/*
 * Splits status text into a heading and a map of labelled values, and offers strict checks on such
 * values; RelayedCount works on the map that ReadStatusLines fills.
 */
#include "status_lines.h"

#include <cstdlib>
#include <sstream>

namespace testsupport {

StatusLines ReadStatusLines(const std::string& out) {
  StatusLines lines;
  std::istringstream in(out);
  std::string line;
  if (!std::getline(in, lines.heading)) return lines;
  lines.wellFormed = true;
  while (std::getline(in, line)) {
    const std::size_t colon = line.find(':');
    // Only the first colon splits, so "A: b:c" gives "A" and "b:c". Without a colon, npos + 1
    // wraps to 0, and the test below rejects the line.
    const std::size_t value = line.find_first_not_of(' ', colon + 1);
    if (colon == std::string::npos || colon == 0 || value == std::string::npos) {
      lines.wellFormed = false;
      continue;
    }
    // A repeated label keeps its last value.
    lines.fields[line.substr(0, colon)] = line.substr(value);
  }
  return lines;
}

// Checks the shape only: "9999-99-99 99:99:99" passes.
bool IsStatusTime(const std::string& text) {
  const std::string form = "dddd-dd-dd dd:dd:dd";
  if (text.size() != form.size()) return false;
  for (std::size_t i = 0; i < form.size(); ++i) {
    const bool digit = text[i] >= '0' && text[i] <= '9';
    if (form[i] == 'd' ? !digit : text[i] != form[i]) return false;
  }
  return true;
}

bool IsNumberBetween(const std::string& text, const std::string& prefix,
                     const std::string& suffix) {
  // Demands at least one character between the two, which also keeps the subtractions below from
  // wrapping.
  if (text.size() <= prefix.size() + suffix.size()) return false;
  if (text.compare(0, prefix.size(), prefix) != 0) return false;
  if (text.compare(text.size() - suffix.size(), suffix.size(), suffix) != 0) return false;
  const std::string number = text.substr(prefix.size(), text.size() - prefix.size() - suffix.size());
  // Refuses "0" as well as leading zeros such as "012".
  if (number[0] == '0') return false;
  for (char c : number) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

long RelayedCount(const StatusLines& lines) {
  const auto found = lines.fields.find("Exchanges");
  if (found == lines.fields.end()) return -1;
  const std::string& value = found->second;
  const std::size_t space = value.find(" relayed");
  if (space == std::string::npos || space == 0) return -1;
  char* end = nullptr;
  const long count = std::strtol(value.c_str(), &end, 10);
  // The number must reach right up to " relayed": "12 of 30 relayed" stops at offset 2, not 8, and
  // gives -1.
  return end == value.c_str() + space ? count : -1;
}

}  // namespace testsupport
