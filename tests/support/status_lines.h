// The labelled lines of `client --status` (and of vantrix_status printed),
// read back for the tests: "Port:       /dev/pts/3 (open)" gives
// {"Port", "/dev/pts/3 (open)"}.
#pragma once

#include <map>
#include <string>

namespace testsupport {

struct StatusLines {
  std::string heading;                        // the first line
  std::map<std::string, std::string> fields;  // label (without ':') to value
  bool wellFormed = false;                    // every later line is "Label: value"
};

StatusLines ReadStatusLines(const std::string& out);

// "2026-12-21 21:54:43": a time as the status lines give it.
bool IsStatusTime(const std::string& text);
// "<prefix><a positive decimal number><suffix>".
bool IsNumberBetween(const std::string& text, const std::string& prefix,
                     const std::string& suffix);

// The Exchanges line's count ("12 relayed" gives 12), or -1.
long RelayedCount(const StatusLines& lines);

}  // namespace testsupport
