// Counting the soak's outcomes and printing its progress and its report
// (see soak_tally.h).
#include "soak_tally.h"

#include <algorithm>
#include <cstdio>

namespace soak {

// Turns outcomes, port returns and server samples into counts, and the counts into the run's
// verdict. Count advances `done`, against which servers are measured: ServerStarted notes it, and
// Sample takes the difference as what the newest server has served, so ServerStarted has to come
// first. portBackMs marks a port return still waiting: an own or noisy answer in Count, or else
// PortReturnEnded, settles it and sets it back to -1. Report changes no totals and fails the run
// for wrong answers, hangs, other failures or failed checks; clear errors alone do not fail it.
void Tally::Count(const std::string& kind, int session, long sequence, double seconds,
                  double timeout) {
  ++done;
  slowest = std::max(slowest, seconds);
  if (kind == "own" || kind == "noisy") {
    ++(kind == "own" ? own : noisy);
    lastAnswerMs = NowMs();
    // Only the first answer after the port's return is timed; the reset below keeps later ones
    // out.
    if (portBackMs >= 0) {
      slowestPortReturn = std::max(slowestPortReturn, (NowMs() - portBackMs) / 1000.0);
      ++portReturns;
      portBackMs = -1;
    }
  } else if (kind == "wrong") {
    ++wrong;
    // Limits the messages to the first 20; the count goes on.
    if (wrong <= 20) {
      std::fprintf(stderr, "soak: wrong answer: exchange %ld, session %d, its exchange %ld\n",
                   done, session, sequence);
    }
  } else if (kind == "other") {
    ++other;
  } else {
    ++errors[kind];
  }
  // The time-out bounds the post and then the answer.
  if (seconds > 2 * timeout + 1) {
    // Counted on top of the outcome above, so one exchange can be both wrong and a hang. With a
    // time-out of 3 s, anything over 7 s lands here.
    ++hangs;
    std::fprintf(stderr, "soak: hang: session %d, exchange %ld took %.3f s\n", session,
                 sequence, seconds);
  }
}

void Tally::ServerStarted(pid_t pid) {
  ServerLife life;
  life.pid = pid;
  // `done` belongs to the whole run, so its value now is what Sample subtracts to get this
  // server's own share.
  life.servedAtStart = done;
  servers.push_back(life);
}

void Tally::Sample(const Usage& now) {
  if (servers.empty()) return;
  ServerLife& life = servers.back();
  life.served = done - life.servedAtStart;
  if (now.rssKb < 0) return;
  life.mostTerminals = std::max(life.mostTerminals, now.terminals);
  if (!life.warm && life.served >= warmUp) {
    life.first = now;
    life.firstAt = life.served;
    life.warm = true;
  }
  if (life.warm) life.last = now;
}

// It failed only when it had kPortReturnMs to be served; a return cut
// shorter than that by the next disruption is counted apart.
void Tally::PortReturnEnded() {
  if (portBackMs < 0) return;
  // A wait of 5000 ms counts as never answered, one of 4999 ms as cut short.
  if (NowMs() - portBackMs >= kPortReturnMs) {
    ++portNeverAnswered;
  } else {
    ++portReturnsCut;
  }
  portBackMs = -1;
}

namespace {

// "kind 3, kind 1", or "none".
std::string Counts(const std::map<std::string, long>& counts) {
  std::string text;
  for (const auto& [kind, count] : counts) {
    text += (text.empty() ? "" : ", ") + kind + " " + std::to_string(count);
  }
  return text.empty() ? "none" : text;
}

}  // namespace

std::string Tally::ErrorCounts() const { return Counts(errors); }

void Tally::PrintProgress(bool final, double seconds, const Usage& server) const {
  std::printf("%s %ld exchanges, %ld own, %ld noisy, %ld wrong, %ld hangs; errors: %s; "
              "faults met: %s; disruptions: %s; server: %ld reopens, %ld earlier answers "
              "dropped, %ld out of step; server RSS %ld kB, %d fds and %d on the port; "
              "%.0f exchanges/s\n",
              final ? "soak: done:" : "soak:", done, own, noisy, wrong, hangs,
              ErrorCounts().c_str(), Counts(deviceFaults).c_str(), Counts(eventsDone).c_str(),
              notices.reopened, notices.EarlierAnswersDropped(), notices.outOfStep, server.rssKb,
              server.fds, server.terminals, seconds > 0 ? done / seconds : 0.0);
  std::fflush(stdout);
}

int Tally::Report(const RunEnd& end) const {
  int failedChecks = 0;
  std::printf("\nsoak: seed %llu, %.0f s, %.0f exchanges/s, slowest exchange %.3f s\n",
              static_cast<unsigned long long>(end.seed), end.seconds,
              end.seconds > 0 ? done / end.seconds : 0.0, slowest);
  std::printf("  exchanges        %ld (own answers %ld, noisy own answers %ld)\n", done, own,
              noisy);
  std::printf("  clear errors     %s\n", ErrorCounts().c_str());
  std::printf("  wrong answers    %ld\n", wrong);
  std::printf("  hangs            %ld (a call over 2 x %g s + 1 s, or a session silent %lld s)\n",
              hangs, end.timeout, static_cast<long long>(end.silentLimitMs / 1000));
  std::printf("  other failures   %ld (errors without a vantrix identifier, sessions that died)\n",
              other);
  std::string deviceText, driverText;
  for (const auto& [kind, count] : deviceFaults) {
    deviceText += " " + kind + " " + std::to_string(count);
  }
  for (const auto& [kind, count] : eventsDone) {
    driverText += " " + kind + " " + std::to_string(count);
  }
  std::printf("  device faults   %s\n", deviceText.empty() ? " none" : deviceText.c_str());
  std::printf("  disruptions     %s; exchanges cut off by a session kill %ld\n",
              driverText.empty() ? " none" : driverText.c_str(), killedInFlight);
  if (answerRestartsMissed > 0) {
    std::printf("  answer-restarts  %ld found no slow answer in time (the server was left)\n",
                answerRestartsMissed);
  }
  // What shows that the answers on their way met the new server or the
  // reopened port, and were dropped there.
  std::printf("  server's notices port opened again %ld; an earlier request's answer dropped "
              "before a request %ld times (%ld bytes): %ld in a new server's first exchange "
              "(started after: %s), %ld in a reopen's, %ld elsewhere; answers out of step %ld\n",
              notices.reopened, notices.EarlierAnswersDropped(), notices.droppedBytes,
              notices.droppedAtStart, Counts(notices.droppedAtStartBy).c_str(),
              notices.droppedAtReopen, notices.droppedElsewhere, notices.outOfStep);
  // Restarts meant to leave an answer on its way of which none found one
  // to drop: the run did not test what it says (the server's wording, the
  // emulator's slow answers or the driver's timing changed).
  const auto made = eventsDone.find("answer-restart");
  const long restarts = (made == eventsDone.end() ? 0 : made->second) - answerRestartsMissed;
  const auto met = notices.droppedAtStartBy.find("answer-restart");
  if (restarts >= 3 && met == notices.droppedAtStartBy.end()) {
    std::printf("  answer-restarts  none of %ld met an answer on its way\n", restarts);
    ++failedChecks;
  }
  std::printf("  recoveries       %ld (server restarted after %lld s without an answer)\n",
              recoveries, static_cast<long long>(end.wedgeLimitMs / 1000));
  // The server gives back what a killed session held by itself, on Linux
  // and under Wine alike: a wedged channel is a fault.
  if (recoveries > 0) ++failedChecks;
  // The same server must answer again once the port is back.
  if (portReturns + portNeverAnswered + portReturnsCut > 0) {
    std::printf("  port put back    answered again %ld times, after %.3f s at most; %ld times not "
                "within %lld s; %ld times cut short by the next disruption or the run's end\n",
                portReturns, slowestPortReturn, portNeverAnswered,
                static_cast<long long>(kPortReturnMs / 1000), portReturnsCut);
    if (portNeverAnswered > 0 || slowestPortReturn * 1000 > kPortReturnMs) ++failedChecks;
  }
  // Memory and descriptors of each server process between its first sample
  // (after the run's first warm-up exchanges it served) and its last.
  const long kRssSlackKb = 256;
  int measured = 0;
  for (const ServerLife& life : servers) {
    // Measured: a first and a last sample at least a warm-up apart.
    if (!life.warm || life.served - life.firstAt < warmUp) continue;
    ++measured;
    const long growth = life.last.rssKb - life.first.rssKb;
    // Under Wine the port's descriptors are Wine's to keep.
    const bool grew = growth > kRssSlackKb || life.last.fds > life.first.fds ||
                      (!end.wine && life.mostTerminals > 1);
    if (grew) ++failedChecks;
    if (grew || measured == 1 || &life == &servers.back() || servers.size() <= 4) {
      std::printf("  server %-8d   RSS %ld -> %ld kB, fds %d -> %d and at most %d on the port, "
                  "from its exchange %ld to %ld%s\n",
                  life.pid, life.first.rssKb, life.last.rssKb, life.first.fds, life.last.fds,
                  life.mostTerminals, life.firstAt, life.served, grew ? "  GREW" : "");
    }
  }
  std::printf("  server processes %zu, %d measured (each against itself, from its first sample "
              "after %ld exchanges to its last, at least %ld exchanges later), RSS slack %ld kB\n",
              servers.size(), measured, warmUp, warmUp, kRssSlackKb);
  if (measured == 0) {
    std::printf("  no server process lived long enough to be measured\n");
    ++failedChecks;
  }
  std::printf("  server's end     exit %d after %s\n", end.serverExit,
              end.wine ? "a shutdown request" : "SIGTERM");
  if (end.serverExit != 0) ++failedChecks;
  std::string shmText;
  for (const std::string& name : end.shm) shmText += " " + name;
  std::printf("  /dev/shm at end %s\n", end.shm.empty() ? " empty" : shmText.c_str());
  if (!end.shm.empty()) ++failedChecks;
  if (!serverErrLines.empty()) {
    std::printf("  server's standard error (%zu lines, last ones):\n", serverErrLines.size());
    for (std::size_t i = serverErrLines.size() > 8 ? serverErrLines.size() - 8 : 0;
         i < serverErrLines.size(); ++i) {
      std::printf("    %s\n", serverErrLines[i].c_str());
    }
  }
  const long failed = wrong + hangs + other + failedChecks;
  const long passed = done - wrong - std::min(hangs, done - wrong);
  std::printf("soak: %ld passed, %ld failed\n", passed, failed);
  return failed == 0 ? 0 : 1;
}

}  // namespace soak
