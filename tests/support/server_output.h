// Reading the server's console output back in process-level tests: its
// request and reply dumps and its notice, in the order they were printed.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace testsupport {

// The notice printed for a package that is not sent to the device.
extern const char kRelayNotice[];

// One dump of the server's console output.
struct Dump {
  enum Kind { Request, Reply, Notice } kind;
  int iteration;              // 0 for a notice
  std::vector<long> numbers;  // the list printed; empty for a notice
};
// Every complete dump and notice of the output ("\n" line ends).
std::vector<Dump> ParseDumps(const std::string& serverOut);
// How many dumps of this kind.
std::size_t CountDumps(const std::vector<Dump>& dumps, Dump::Kind kind);
// The numbers of the first dump of this kind; empty when there is none.
std::vector<long> FirstDumpNumbers(const std::string& serverOut, Dump::Kind kind);

}  // namespace testsupport
