// Parsing the server's console output: its dumps, in order, and the numbers
// in them (see server_output.h).
#include "server_output.h"

#include <cstdlib>
#include <sstream>

namespace testsupport {

const char kRelayNotice[] =
    "Data in Shared memory will not be written to the LCD buffer \nbecause the data package is "
    "not correct!!! \n\n";

namespace {

// Both headings start right after the iteration number and end with the list's opening bracket, so
// the position past a matched heading is where the numbers begin.
const char kRequestHeading[] =
    " iteration(s), Content in Shared memory (before data \nis written to LCD buffer): \n[";
const char kReplyHeading[] =
    " iteration(s), Content in Shared memory (after LCD buffer is written):\n[";
const char kAfter[] = "After ";

// Cuts the text from `from` up to the next bracket and splits it at commas; strtol skips the
// blanks before a number. Without a closing bracket the cut has length 0 and the result is empty.
std::vector<long> NumbersUntilBracket(const std::string& text, std::size_t from) {
  std::vector<long> numbers;
  const std::size_t end = text.find(']', from);
  std::istringstream list(text.substr(from, end == std::string::npos ? 0 : end - from));
  std::string item;
  while (std::getline(list, item, ',')) numbers.push_back(std::strtol(item.c_str(), nullptr, 10));
  return numbers;
}

}  // namespace

// Walks the output with `at` as the cursor, taking whichever comes first, a notice or an "After ",
// so the dumps keep their printed order.
std::vector<Dump> ParseDumps(const std::string& out) {
  std::vector<Dump> dumps;
  std::size_t at = 0;
  // Searched again only once passed: the output of a long run is large.
  std::size_t notice = out.find(kRelayNotice);
  for (;;) {
    if (notice != std::string::npos && notice < at) notice = out.find(kRelayNotice, at);
    const std::size_t after = out.find(kAfter, at);
    if (notice != std::string::npos && (after == std::string::npos || notice < after)) {
      dumps.push_back({Dump::Notice, 0, {}});
      at = notice + sizeof(kRelayNotice) - 1;
      continue;
    }
    if (after == std::string::npos) break;
    const std::size_t numberStart = after + sizeof(kAfter) - 1;
    char* numberEnd = nullptr;
    const long iteration = std::strtol(out.c_str() + numberStart, &numberEnd, 10);
    // In "After 3 iteration(s)..." at offset 0, the number starts at 6 and `rest` is 7, the blank
    // that opens either heading. With no digits strtol leaves numberEnd at the start, and no
    // heading matches there.
    const std::size_t rest = static_cast<std::size_t>(numberEnd - out.c_str());
    Dump::Kind kind;
    std::size_t listStart;
    if (out.compare(rest, sizeof(kRequestHeading) - 1, kRequestHeading) == 0) {
      kind = Dump::Request;
      listStart = rest + sizeof(kRequestHeading) - 1;
    } else if (out.compare(rest, sizeof(kReplyHeading) - 1, kReplyHeading) == 0) {
      kind = Dump::Reply;
      listStart = rest + sizeof(kReplyHeading) - 1;
    } else {
      // Some other text containing "After ": `rest` lies beyond that word, so the loop still moves
      // forward.
      at = rest;
      continue;
    }
    // A dump still being written is left for the next read.
    const std::size_t listEnd = out.find("]\n\n", listStart);
    if (listEnd == std::string::npos) break;
    dumps.push_back({kind, static_cast<int>(iteration), NumbersUntilBracket(out, listStart)});
    at = listEnd;
  }
  return dumps;
}

std::size_t CountDumps(const std::vector<Dump>& dumps, Dump::Kind kind) {
  std::size_t count = 0;
  for (const Dump& dump : dumps) count += dump.kind == kind;
  return count;
}

// Parses the whole output on each call. An empty result can also mean that the first such dump had
// an empty list.
std::vector<long> FirstDumpNumbers(const std::string& serverOut, Dump::Kind kind) {
  for (const Dump& dump : ParseDumps(serverOut)) {
    if (dump.kind == kind) return dump.numbers;
  }
  return {};
}

}  // namespace testsupport
