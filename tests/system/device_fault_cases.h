// What the device fault suites share (device_fault_test.cpp,
// late_device_test.cpp, port_lost_test.cpp): the requests they post with
// the emulator's default answers to them as the block then holds them, an
// exchange timed from its post to its reply, and the check of a clean
// shutdown after a run of exchanges.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "channel_probe.h"
#include "relay_fixture.h"
#include "robust_helpers.h"
#include "wine_helpers.h"

namespace robusttest {

using Frames = std::vector<std::vector<int>>;
using Reply = std::vector<int>;

// "a b c", a reply as robust_probe.exe and the client print it.
inline Reply ParseReply(const std::string& line) {
  Reply reply;
  std::size_t start = 0;
  while (start < line.size()) {
    std::size_t end = line.find(' ', start);
    if (end == std::string::npos) end = line.size();
    reply.push_back(std::atoi(line.substr(start, end - start).c_str()));
    start = end + 1;
  }
  return reply;
}
const Reply kEmpty = {0, 0, 0};

const std::vector<int> kShort = {17, 1, 5, 23};       // answered with 6
const std::vector<int> kNextShort = {17, 1, 9, 27};   // answered with 10
const std::vector<int> kLong = {18, 2, 7, 9, 36};     // 2 7 2 7 9 25 3
const std::vector<int> kNextLong = {18, 1, 9, 28};    // 2 9 1 9 19 3
const Reply kShortOwn = {0, 1, 6, 0};
const Reply kLongOwn = {0, 6, 2, 7, 2, 7, 9, 25, 3};
const Reply kNextShortOwn = {0, 1, 10, 0};
const Reply kNextLongOwn = {0, 5, 2, 9, 1, 9, 19, 3};

inline std::string Csv(const std::vector<int>& elements) {
  std::string text;
  for (std::size_t i = 0; i < elements.size(); ++i) {
    text += (i ? "," : "") + std::to_string(elements[i]);
  }
  return text;
}

// Shuts the server down and checks its end: exit 0, `err` on its standard
// error, and `cycles` cycles, each run to its end and numbered in turn.
inline void ExpectCleanShutdown(testsupport::RelayFixture& relay, std::size_t cycles,
                                const std::string& err = "") {
  ASSERT_TRUE(RequestShutdown());
  const testsupport::ProgramResult end = relay.WaitForServerExit(kStartMs);
  EXPECT_EQ(end.exitCode, 0) << end.err;
  EXPECT_EQ(end.err, err);
  const std::string tail = "\nShutdown requested.\n\nClean exit.\n";
  EXPECT_EQ(end.out.substr(end.out.size() - std::min(end.out.size(), tail.size())), tail);
  // Every cycle ran to its end, numbered in turn.
  const std::vector<Dump> dumps = ParseDumps(end.out);
  EXPECT_EQ(CountDumps(dumps, Dump::Request), cycles);
  EXPECT_EQ(CountDumps(dumps, Dump::Reply) + CountDumps(dumps, Dump::Notice), cycles);
  int expected = 1;
  for (const Dump& dump : dumps) {
    if (dump.kind == Dump::Request) {
      EXPECT_EQ(dump.iteration, expected++);
    }
  }
}

// The end of a run of `cycles` exchanges: server.exe is asked to shut down
// through the Wine probe and must end with 0; the native server as
// ExpectCleanShutdown checks it.
inline void EndTheRun(testsupport::RelayFixture& relay, bool windowsServer, std::size_t cycles) {
  if (windowsServer) {
    EXPECT_EQ(Probe({"shutdown"}).exitCode, 0);
    EXPECT_EQ(relay.WaitForServerExit(kStartMs * 3).exitCode, 0);
  } else {
    ExpectCleanShutdown(relay, cycles);
  }
}

// How many "Cause: " lines `out` holds, each checked to begin with `cause`.
inline std::size_t CountCauses(const std::string& out, const std::string& cause) {
  std::size_t causes = 0;
  for (std::size_t at = out.find("Cause: "); at != std::string::npos;
       at = out.find("Cause: ", at + 1)) {
    EXPECT_EQ(out.compare(at, cause.size(), cause), 0) << out.substr(at, 160);
    ++causes;
  }
  return causes;
}

struct TimedReply {
  Reply reply;
  std::int64_t ms;  // from the post to the ready signal
};

inline TimedReply TimedExchange(const std::vector<int>& request) {
  const std::int64_t start = NowMs();
  TimedReply result;
  EXPECT_EQ(Post(Package(request), kStartMs), PostOutcome::Posted);
  DataPackage reply = {};
  EXPECT_TRUE(Fetch(reply, kExchangeBoundMs)) << "the exchange did not end";
  result.ms = NowMs() - start;
  result.reply = Elements(reply);
  return result;
}

}  // namespace robusttest
