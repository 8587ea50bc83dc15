// Reads the soak driver's options into its Config (see soak_options.h).
#include "soak_options.h"

#include <cstdlib>

namespace soak {

const char* const kUsage =
    "Usage: soak_driver --server PATH --emulator PATH --octave PATH --mex-dir DIR\n"
    "                   --session-dir DIR [--exchanges N] [--sessions K] [--seed S]\n"
    "                   [--faults all|none|KIND[=RATE],...] [--timeout SECONDS]\n"
    "                   [--progress N] [--work DIR]\n"
    "   or, under Wine: --wine-run PATH --wine-server SERVER.EXE --wine-host SOAK_HOST.EXE\n"
    "                   --wine-module Z:\\...\\vantrix.mexw32 --emulator PATH (WINEPREFIX set)\n"
    "KIND: silent late partial noise checksum oversize (chance per frame),\n"
    "      server-kill port-pull session-kill session-stop held-restart (events per\n"
    "      exchange; held-restart: the server killed and started again while the\n"
    "      driver holds the ready signal, natively only).\n";

bool ParseArguments(int argc, char** argv, Config& config) {
  config.rates = DefaultRates();
  for (int i = 1; i < argc; ++i) {
    const std::string name = argv[i];
    if (i + 1 >= argc) return false;
    const std::string value = argv[++i];
    char* end = nullptr;
    if (name == "--exchanges") {
      config.exchanges = std::strtol(value.c_str(), &end, 10);
      if (*end || config.exchanges < 1) return false;
    } else if (name == "--sessions") {
      config.sessions = static_cast<int>(std::strtol(value.c_str(), &end, 10));
      if (*end || config.sessions < 1 || config.sessions > 32) return false;
    } else if (name == "--seed") {
      config.seed = std::strtoull(value.c_str(), &end, 10);
      if (*end) return false;
      config.seedGiven = true;
    } else if (name == "--faults") {
      if (!ParseFaults(value, config.rates)) return false;
    } else if (name == "--timeout") {
      config.timeout = std::strtod(value.c_str(), &end);
      if (*end || !(config.timeout > 0 && config.timeout < 600)) return false;
    } else if (name == "--progress") {
      config.progressEvery = std::strtol(value.c_str(), &end, 10);
      if (*end || config.progressEvery < 1) return false;
    } else if (name == "--server") {
      config.server = value;
    } else if (name == "--emulator") {
      config.emulator = value;
    } else if (name == "--octave") {
      config.octave = value;
    } else if (name == "--mex-dir") {
      config.mexDir = value;
    } else if (name == "--session-dir") {
      config.sessionDir = value;
    } else if (name == "--wine-run") {
      config.wineRun = value;
    } else if (name == "--wine-server") {
      config.wineServer = value;
    } else if (name == "--wine-host") {
      config.wineHost = value;
    } else if (name == "--wine-module") {
      config.wineModule = value;
    } else if (name == "--work") {
      config.work = value;
    } else {
      return false;
    }
  }
  if (config.Wine()) {
    return !config.emulator.empty() && !config.wineServer.empty() && !config.wineHost.empty() &&
           !config.wineModule.empty() && std::getenv("WINEPREFIX");
  }
  return !config.server.empty() && !config.emulator.empty() && !config.octave.empty() &&
         !config.mexDir.empty() && !config.sessionDir.empty();
}

}  // namespace soak
