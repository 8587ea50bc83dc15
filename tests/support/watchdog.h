// A bound for a call that has none of its own (a wait with no time limit):
// while a Watchdog lives, a thread of its own waits; should the bound pass
// first, it names what hung on standard error and ends the test process
// with exit code 1, so that a fault fails in seconds, not at the suite's
// time-out. Header-only; it never ends a process whose call came back.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

namespace testsupport {

class Watchdog {
 public:
  Watchdog(int boundMs, std::string what)
      : what_(std::move(what)), thread_([this, boundMs] { Watch(boundMs); }) {}
  ~Watchdog() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    woken_.notify_one();
    thread_.join();
  }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

 private:
  void Watch(int boundMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (woken_.wait_for(lock, std::chrono::milliseconds(boundMs), [this] { return done_; })) return;
    std::fprintf(stderr, "\n%s: still waiting after %d ms; the test process ends here.\n",
                 what_.c_str(), boundMs);
    std::fflush(stderr);
    std::_Exit(1);
  }

  std::string what_;
  std::mutex mutex_;
  std::condition_variable woken_;
  bool done_ = false;
  std::thread thread_;  // last: it starts once the members above exist
};

}  // namespace testsupport
