// The exchange mode on the Windows path against the Linux one, on the same
// emulator: exchange_host with vantrix.mexw32 / .mexw64 under Wine against
// server.exe, and with vantrix.mexa64 against the native server. Prints
//   ratio exchange at the default tick / without, <bitness>: X
// (a short answer; the Windows host once with the tick model, once
// without), and
//   ratio exchange under Wine / native, <answer size>[, paced]: X
// for a short, a long and the largest answer, with an instant emulator and
// at wire speed (--pace). Each figure is the median over ROUNDS alternating
// runs of a run's median exchange.
//
//   wine_exchange_bench WIN32_BUILD WIN64_BUILD NATIVE_HOST MEXA64 [count] [rounds]
//
// Starts the real programs (VANTRIX_SERVER, VANTRIX_EMULATOR,
// VANTRIX_WIN32_SERVER, VANTRIX_WINE_RUN, WINEPREFIX) and uses the system's
// channel key: run it under scripts/isolated (the target
// run_wine_exchange_bench does).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "relay_fixture.h"

namespace {

using testsupport::ProgramResult;
using testsupport::RelayConfig;
using testsupport::RelayFixture;

const char* const kSizes[] = {"short", "long", "largest"};

double Median(std::vector<double> values) {
  if (values.empty()) return -1;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

std::string WindowsPath(const std::string& path) {
  std::string windows = "Z:" + path;
  for (char& c : windows) {
    if (c == '/') c = '\\';
  }
  return windows;
}

struct Paths {
  std::string windowsBuild[2];  // 32, 64
  std::string nativeHost;
  std::string mexa64;
};

// One run: a relay of its own, one host's median exchange in us (or -1).
double Run(const Paths& paths, bool windows, int bits, const char* size, bool paced, bool tick,
           int count) {
  RelayConfig config;
  config.windowsServer = windows;
  if (paced) config.emulatorOptions = {"--pace"};
  RelayFixture relay(config);
  if (!relay.Start()) {
    std::fprintf(stderr, "%s\n", relay.Error().c_str());
    return -1;
  }
  const std::string n = std::to_string(count);
  std::vector<std::string> argv = {paths.nativeHost, paths.mexa64, size, n};
  if (windows) {
    const std::string& build = paths.windowsBuild[bits == 32 ? 0 : 1];
    const char* wine = std::getenv("VANTRIX_WINE_RUN");
    argv = {wine ? wine : "wine", build + "/tests/matlab/exchange_host.exe",
            WindowsPath(build + "/matlab/vantrix.mexw" + std::to_string(bits)), size, n};
    if (tick) argv.push_back("--tick");
  }
  // The relay takes in the server's dumps while the host runs.
  testsupport::Program host;
  if (!host.Start(argv)) return -1;
  const ProgramResult result = relay.AwaitPrograms({&host}, 600000)[0];
  const std::string server = relay.ServerOut() + relay.ServerErr();
  relay.Stop();
  const std::size_t at = result.out.find("median_us ");
  if (result.exitCode != 0 || at == std::string::npos) {
    std::fprintf(stderr, "run failed: %s%s\nserver: %s\n", result.out.c_str(),
                 result.err.c_str(), server.c_str());
    return -1;
  }
  return std::strtod(result.out.c_str() + at + 10, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr,
                 "usage: %s WIN32_BUILD WIN64_BUILD NATIVE_HOST MEXA64 [count] [rounds]\n",
                 argv[0]);
    return 2;
  }
  const Paths paths = {{argv[1], argv[2]}, argv[3], argv[4]};
  const int count = argc > 5 ? std::atoi(argv[5]) : 200;
  const int rounds = argc > 6 ? std::atoi(argv[6]) : 3;
  bool good = true;

  for (const int bits : {32, 64}) {
    std::vector<double> ticked, plain;
    for (int round = 0; round < rounds; ++round) {
      plain.push_back(Run(paths, true, bits, "short", false, false, count));
      ticked.push_back(Run(paths, true, bits, "short", false, true, count));
    }
    const double with = Median(ticked), without = Median(plain);
    good = good && with > 0 && without > 0;
    std::printf("  %d-bit short answer: %.1f us at the default tick, %.1f us without\n", bits,
                with, without);
    std::printf("ratio exchange at the default tick / without, %d-bit: %.2f\n", bits,
                with / without);
  }
  for (const bool paced : {false, true}) {
    for (const char* size : kSizes) {
      std::vector<double> wine, native;
      for (int round = 0; round < rounds; ++round) {
        wine.push_back(Run(paths, true, 64, size, paced, false, count));
        native.push_back(Run(paths, false, 64, size, paced, false, count));
      }
      const double w = Median(wine), l = Median(native);
      good = good && w > 0 && l > 0;
      std::printf("  %s answer%s: %.1f us under Wine (64-bit), %.1f us native\n", size,
                  paced ? ", paced" : "", w, l);
      std::printf("ratio exchange under Wine / native, %s%s: %.2f\n", size,
                  paced ? ", paced" : "", w / l);
    }
  }
  return good ? 0 : 1;
}
