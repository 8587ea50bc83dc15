// The soak's counting and its report: every outcome a session reports, the
// disruptions made, the port's returns and each server process's memory and
// descriptors, judged at the end into "soak: N passed, M failed". Starts
// and stops nothing; the loop feeds it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "soak_process.h"
#include "soak_server_notices.h"

namespace soak {

// How soon the same server must answer again once the port is back.
constexpr std::int64_t kPortReturnMs = 5000;

// One server process of the run, measured against itself.
struct ServerLife {
  pid_t pid = -1;
  long servedAtStart = 0;  // exchanges done by the whole run when it started
  bool warm = false;       // the first sample is taken once it has served its warm-up
  Usage first, last;
  long firstAt = 0;        // exchanges it had served at its first sample
  long served = 0;         // ... and at its last
  int mostTerminals = 0;   // descriptors on its port at any sample: at most 1
};

// What the report needs of the run's end besides the counts.
struct RunEnd {
  std::uint64_t seed = 0;
  double seconds = 0;
  double timeout = 0;
  std::int64_t silentLimitMs = 0, wedgeLimitMs = 0;
  int serverExit = -1;
  bool wine = false;
  std::vector<std::string> shm;  // left in /dev/shm
};

struct Tally {
  long done = 0, own = 0, noisy = 0, wrong = 0, hangs = 0, other = 0;
  long killedInFlight = 0, recoveries = 0;
  // Restarts planned while an answer was on its way that found no slow
  // answer in time (the server was not killed).
  long answerRestartsMissed = 0;
  std::map<std::string, long> errors;        // clear errors, by identifier
  std::map<std::string, long> eventsDone;    // disruptions, by kind
  std::map<std::string, long> deviceFaults;  // met by the emulators, by kind
  ServerNotices notices;
  double slowest = 0;
  std::int64_t lastAnswerMs = 0;
  std::vector<std::string> serverErrLines;
  std::vector<ServerLife> servers;
  long warmUp = 0;
  // The port put back: when, how long until the next answer, and how often
  // none came before the server was started again or the run ended.
  std::int64_t portBackMs = -1;
  double slowestPortReturn = 0;
  long portReturns = 0, portNeverAnswered = 0, portReturnsCut = 0;

  // One exchange a session reported: its outcome ("own", "noisy", "wrong",
  // "other" or an identifier), its number and how long it took.
  void Count(const std::string& outcome, int session, long sequence, double seconds,
             double timeout);
  void ServerStarted(pid_t pid);
  // A sample of the newest server process.
  void Sample(const Usage& now);
  // A port put back that had no answer yet when the next disruption came or
  // the run ended.
  void PortReturnEnded();
  std::string ErrorCounts() const;
  void PrintProgress(bool final, double seconds, const Usage& server) const;
  // Prints the report; the driver's exit status.
  int Report(const RunEnd& end) const;
};

}  // namespace soak
