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
  void Progress(bool final);
  void SampleServer();
  void EndPortReturn();
  // Ends a run that cannot go on, with every process it started.
  [[noreturn]] void Abandon();

  // soak_disruptions.cpp: the driver's events.
  void RunEvent(const std::string& kind);
  void KillServer(const char* why);
  void KillSession(Session& session);
  // A session in an exchange now (after it reported the one before), or
  // nullptr when none is busy.
  Session* BusySession();
  void DrainSessionsFor(int ms);

  Config config_;
  std::mt19937_64 random_;
  std::string link_;
  Process emulator_, server_;
  int emulators_ = 0;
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
};

}  // namespace soak
