// The soak's run: the emulator, the server on its terminal and the Octave
// (or, under Wine, soak_host.exe) sessions started, their lines read as
// they come and handed to the tally, and the planned disruptions carried
// out at their points. It never judges an answer itself: each session
// checks its own, and the tally counts and reports.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "soak_fault_log.h"
#include "soak_fault_plan.h"
#include "soak_options.h"
#include "soak_process.h"
#include "soak_tally.h"

namespace soak {

// One session slot: the process in it now, and where it stands.
struct Session {
  int slot = 0;
  int id = 0;
  long nextSequence = 0;  // of the exchange in hand
  long left = 0;          // exchanges still to do in this slot
  Process process;
  std::int64_t lastLineMs = 0;
  bool finished = false;
  std::string seed;  // its seed: under Wine, the argument that tells its process
  long lines = 0;    // lines it printed
};

class Soak {
 public:
  explicit Soak(const Config& config) : config_(config), random_(config.seed) {}

  // The whole run and its report; the driver's exit status.
  int Run();

 private:
  // soak_loop.cpp: starting the programs and reading what they print.
  bool StartEmulator();
  bool StartServer();
  bool StartSession(Session& session, int id, long first, long count);
  void Handle(Session& session, const std::string& line);
  // The server's output read, its notices about the line counted.
  void DrainServer();
  // The emulator's output read: what it says on standard error shown, and
  // an end of its own (the device gone for good) counted as a failure and
  // mended with a new one behind the link.
  void DrainEmulator();
  // The faults the emulator logged since the last call, counted.
  std::vector<LoggedFault> TakeFaults();
  void Progress(bool final);
  void SampleServer();
  void EndPortReturn();
  // Ends a run that cannot go on, with every process it started.
  [[noreturn]] void Abandon();

  // soak_disruptions.cpp: the driver's events.
  void RunEvent(const std::string& kind);
  // `cause` names the new server's start in the tally (an event's kind).
  void KillServer(const char* why, const std::string& cause);
  void KillSession(Session& session);
  void RestartWhileAnAnswerIsOnItsWay();
  // A session in an exchange now (after it reported the one before), or
  // nullptr when none is busy.
  Session* BusySession();
  void DrainSessionsFor(int ms);

  Config config_;
  std::mt19937_64 random_;
  std::string link_;
  Process emulator_, server_;
  int emulators_ = 0;
  FaultLogWatch faultLog_;  // the current emulator's
  std::vector<Session> sessions_;
  int nextId_ = 0;
  std::vector<PlannedEvent> events_;
  std::size_t nextEvent_ = 0;
  Tally tally_;
  std::int64_t startMs_ = 0;
  long nextProgress_ = 0;
  long sessionErrLines_ = 0;
  long lastSampleAt_ = 0;
  static constexpr long kSampleEvery = 250;
  // How long an answer-restart waits for a slow answer: well inside the
  // time without answers that counts as a wedged channel.
  static constexpr std::int64_t kSlowAnswerWaitMs = 8000;
};

}  // namespace soak
