// The soak driver's command line (scripts/soak passes it): what to run, how
// long, from which seed and with which faults. Only reads; starts nothing.
#pragma once

#include <cstdint>
#include <string>

#include "soak_fault_plan.h"

namespace soak {

struct Config {
  long exchanges = 1000000;
  int sessions = 4;
  std::uint64_t seed = 0;
  bool seedGiven = false;
  double timeout = 3.0;  // vantrix_exchange's 'Timeout' in every session
  long progressEvery = 0;
  FaultRates rates;
  std::string server, emulator, octave, mexDir, sessionDir, work;
  // Under Wine: server.exe on COM3 (linked in the prefix to the emulator's
  // terminal), and the sessions run by soak_host.exe with the module.
  std::string wineRun, wineServer, wineHost, wineModule;
  bool Wine() const { return !wineRun.empty(); }
};

extern const char* const kUsage;

// False for an unknown option, a bad value or a missing program.
bool ParseArguments(int argc, char** argv, Config& config);

}  // namespace soak
