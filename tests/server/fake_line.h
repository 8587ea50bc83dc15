// A serial line in a time of its own for the device link's suites
// (device_link_test.cpp, device_link_fault_test.cpp), where faults are easy
// to stage, and the empty package the link stores for a broken answer.
#pragma once

#include <cstdint>
#include <algorithm>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "platform/serial_port.h"

namespace servertest {

// A line in a time of its own. Bytes the device "sent" wait in a queue;
// bytes still on their way are scheduled at a time of that clock (At). A
// read takes what is queued and waits for what arrives, and ends when it
// has all it asked for, at the arrival that completes it, or 50 ms after it
// began. Writes take no time. Every call is logged in order.
class FakeLine : public platform::SerialIo {
 public:
  FakeLine() { clock = 0; }
  platform::SerialStatus Write(const std::uint8_t* bytes, std::size_t count) override {
    calls.push_back("write");
    if (writeError && writeSendsNothing) return {false, writeError, "WriteFile", false, true};
    written.insert(written.end(), bytes, bytes + count);
    if (writeError) return {false, writeError, "WriteFile"};
    for (const auto& [after, byte] : answerToNextWrite) scheduled.push_back({clock + after, byte});
    std::stable_sort(scheduled.begin(), scheduled.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    answerToNextWrite.clear();
    return {};
  }
  platform::SerialStatus Read(std::uint8_t* buffer, std::size_t count,
                              std::size_t* received) override {
    return Take(buffer, count, received, false);
  }
  // As Read, but it ends at the first arrival with what is queued then.
  platform::SerialStatus ReadAvailable(std::uint8_t* buffer, std::size_t count,
                                       std::size_t* received) override {
    return Take(buffer, count, received, true);
  }
  platform::SerialStatus Take(std::uint8_t* buffer, std::size_t count, std::size_t* received,
                              bool burst) {
    calls.push_back(burst ? "read-available" : "read");
    readSizes.push_back(count);
    *received = 0;
    if (readError || (failFromRead > 0 && readSizes.size() >= std::size_t(failFromRead))) {
      return {false, readError ? readError : 5, "ReadFile"};
    }
    const std::int64_t deadline = clock + 50;
    for (;;) {
      Arrive(clock);
      while (*received < count && !incoming.empty()) {
        buffer[(*received)++] = incoming.front();
        incoming.pop_front();
      }
      if (*received == count || (burst && *received > 0)) return {};
      const std::int64_t next = NextArrival();
      if (next < 0 || next > deadline) break;
      clock = next;
    }
    clock = deadline;
    return {};
  }
  // What is queued at this moment of the line's time; no time passes.
  platform::SerialStatus ReadQueued(std::uint8_t* buffer, std::size_t count,
                                    std::size_t* received) override {
    calls.push_back("read-queued");
    *received = 0;
    if (readError) return {false, readError, "ReadFile"};
    Arrive(clock);
    while (*received < count && !incoming.empty()) {
      buffer[(*received)++] = incoming.front();
      incoming.pop_front();
    }
    return {};
  }
  bool DiscardInput() override {
    calls.push_back("discard");
    Arrive(clock);
    incoming.clear();
    return true;
  }
  platform::SerialStatus Reopen() override {
    calls.push_back("reopen");
    open = reopenError == 0;
    if (!open) return {false, reopenError};
    readError = 0;
    writeError = 0;
    failFromRead = 0;
    return {};
  }
  platform::SerialStatus Close() override {
    calls.push_back("close");
    open = false;
    return {};
  }
  void Send(std::initializer_list<int> bytes) {
    for (int b : bytes) incoming.push_back(static_cast<std::uint8_t>(b));
  }
  void At(std::int64_t ms, std::initializer_list<int> bytes) {
    for (int b : bytes) scheduled.push_back({ms, static_cast<std::uint8_t>(b)});
  }
  // Bytes the device sends `ms` after the next write (its answer to it).
  void AfterNextWrite(std::int64_t ms, std::initializer_list<int> bytes) {
    for (int b : bytes) answerToNextWrite.push_back({ms, static_cast<std::uint8_t>(b)});
  }
  static std::int64_t Now() { return clock; }

  inline static std::int64_t clock = 0;
  std::vector<std::string> calls;
  std::vector<std::uint8_t> written;
  std::vector<std::size_t> readSizes;
  std::deque<std::uint8_t> incoming;
  std::deque<std::pair<std::int64_t, std::uint8_t>> scheduled;  // in time order
  std::vector<std::pair<std::int64_t, std::uint8_t>> answerToNextWrite;
  int readError = 0;   // every read fails with this code while nonzero
  int writeError = 0;  // every write, likewise
  bool writeSendsNothing = false;  // a failed write took none of its bytes
  int reopenError = 0;
  int failFromRead = 0;  // reads from this one on (counted from 1) fail
  bool open = true;

 private:
  void Arrive(std::int64_t now) {
    while (!scheduled.empty() && scheduled.front().first <= now) {
      incoming.push_back(scheduled.front().second);
      scheduled.pop_front();
    }
  }
  std::int64_t NextArrival() const { return scheduled.empty() ? -1 : scheduled.front().first; }
};

const std::vector<int> kEmpty = {0, 0, 0};

}  // namespace servertest
