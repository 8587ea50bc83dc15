// Reads the soak driver's options into its Config (see soak_options.h).
#include "soak_options.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <vector>

#include "command_line/typed_options.h"

namespace soak {

// Turns the command line into a Config in two stages. ParseArguments puts the default rates in
// place, has typedoptions::Read split the arguments into ids with values, and hands these in order
// to Apply, which stores and range-checks one value at a time. Rules that span several options
// come afterwards, on the finished Config: the fault rates together, then the paths that a Wine or
// a native run needs. The first failure ends the work with false, leaving the Config partly
// filled.
const char* const kUsage =
    "Usage: soak_driver --server PATH --emulator PATH --octave PATH --mex-dir DIR\n"
    "                   --session-dir DIR [--exchanges N] [--sessions K] [--seed S]\n"
    "                   [--faults all|none|KIND[=RATE],...] [--timeout SECONDS]\n"
    "                   [--progress N] [--work DIR]\n"
    "   or, under Wine: --wine-run PATH --wine-server SERVER.EXE --wine-host SOAK_HOST.EXE\n"
    "                   --wine-module Z:\\...\\vantrix.mexw32 --emulator PATH (WINEPREFIX set)\n"
    "KIND: silent late partial noise checksum oversize slow hangup (chance per\n"
    "      frame; slow: 5 to 45 ms late; hangup: the terminal hung up 0 to 30 ms\n"
    "      after the frame, its answer as late as a slow one),\n"
    "      server-kill port-pull session-kill session-stop held-restart\n"
    "      answer-restart (events per exchange; held-restart: the server killed and\n"
    "      started again while the driver holds the ready signal, natively only;\n"
    "      answer-restart: killed and started again while a slow answer is on its\n"
    "      way, so it needs slow too).\n";

namespace {

// A new option needs an id here, a row in kOptions, and either a row in kPaths or a case in Apply;
// with neither of the last two, Apply refuses it.
enum OptionId {
  kExchanges = 1, kSessions, kSeed, kFaults, kTimeout, kProgress,
  kServer, kEmulator, kOctave, kMexDir, kSessionDir, kWineRun, kWineServer, kWineHost,
  kWineModule, kWork,
};

const std::vector<typedoptions::LongOption> kOptions = {
    {"exchanges", true, kExchanges},     {"sessions", true, kSessions},
    {"seed", true, kSeed},               {"faults", true, kFaults},
    {"timeout", true, kTimeout},         {"progress", true, kProgress},
    {"server", true, kServer},           {"emulator", true, kEmulator},
    {"octave", true, kOctave},           {"mex-dir", true, kMexDir},
    {"session-dir", true, kSessionDir},  {"wine-run", true, kWineRun},
    {"wine-server", true, kWineServer},  {"wine-host", true, kWineHost},
    {"wine-module", true, kWineModule},  {"work", true, kWork},
};

// The options that name a program, a folder or a module: taken as given.
const std::map<int, std::string Config::*> kPaths = {
    {kServer, &Config::server},         {kEmulator, &Config::emulator},
    {kOctave, &Config::octave},         {kMexDir, &Config::mexDir},
    {kSessionDir, &Config::sessionDir}, {kWineRun, &Config::wineRun},
    {kWineServer, &Config::wineServer}, {kWineHost, &Config::wineHost},
    {kWineModule, &Config::wineModule}, {kWork, &Config::work},
};

// A whole number from `low` to `high`, the value as it stands.
bool WholeNumber(const std::string& text, long low, long high, long& value) {
  char* end = nullptr;
  value = std::strtol(text.c_str(), &end, 10);
  // strtol stops at the first character it can't use, so "12x" leaves `end` on the x and is
  // refused. Empty text would pass that test with value 0, hence its own check. `value` is
  // overwritten even when the result is false.
  return !text.empty() && *end == '\0' && value >= low && value <= high;
}

bool Apply(int id, const std::string& value, Config& config) {
  const auto path = kPaths.find(id);
  if (path != kPaths.end()) {
    config.*(path->second) = value;
    return true;
  }
  char* end = nullptr;
  long number = 0;
  switch (id) {
    case kExchanges:
      return WholeNumber(value, 1, LONG_MAX, config.exchanges);
    case kSessions:
      // Read into a long and checked before narrowing to int: 32 is stored, while 33 leaves
      // config.sessions as it was.
      if (!WholeNumber(value, 1, 32, number)) return false;
      config.sessions = static_cast<int>(number);
      return true;
    case kProgress:
      // 0 is refused here, so progressEvery keeps its 0 only when the option is left out.
      return WholeNumber(value, 1, LONG_MAX, config.progressEvery);
    case kSeed:
      config.seed = std::strtoull(value.c_str(), &end, 10);
      // Lets a caller tell an explicit seed of 0 from the default 0.
      config.seedGiven = true;
      return !value.empty() && *end == '\0';
    case kFaults:
      return ParseFaults(value, config.rates);
    case kTimeout:
      config.timeout = std::strtod(value.c_str(), &end);
      // Both bounds are excluded: 0.5 passes, 0 and 600 don't. "nan", which strtod accepts, fails
      // the comparisons too.
      return !value.empty() && *end == '\0' && config.timeout > 0 && config.timeout < 600;
  }
  return false;
}

}  // namespace

bool ParseArguments(int argc, char** argv, Config& config) {
  config.rates = DefaultRates();
  std::vector<typedoptions::Given> given;
  std::string error;
  if (!typedoptions::Read(argc, argv, kOptions, given, error, typedoptions::Forms::LongOnly)) {
    return false;
  }
  for (const typedoptions::Given& option : given) {
    if (!Apply(option.id, option.value, config)) return false;
  }
  // Checked once all options are in, since one kind can depend on another's rate, as
  // answer-restart does on slow.
  const std::string problem = RatesProblem(config.rates);
  if (!problem.empty()) {
    std::fprintf(stderr, "soak_driver: --faults: %s\n", problem.c_str());
    return false;
  }
  // --wine-run alone selects this branch, so its own path needs no check. WINEPREFIX must exist in
  // the environment; its content isn't looked at.
  if (config.Wine()) {
    return !config.emulator.empty() && !config.wineServer.empty() && !config.wineHost.empty() &&
           !config.wineModule.empty() && std::getenv("WINEPREFIX");
  }
  return !config.server.empty() && !config.emulator.empty() && !config.octave.empty() &&
         !config.mexDir.empty() && !config.sessionDir.empty();
}

}  // namespace soak
