// vantrix_exchange in Octave, through the real server to the emulator,
// against Octave exchanging the same frames with the same emulator's pty
// itself through instrument-control's serialport: a short, a long and the
// largest answer, with an instant emulator and at wire speed (--pace).
// Runs alternate (serialport, then the relay, ROUNDS times, each with its
// own emulator and server); each run's figure is a median per exchange, and
// the bench prints the median over the runs and their ratio, beside the raw
// three-output loop. The ratio is what the relay and the channel cost a
// MATLAB user over talking to the port.
//
// Starts the real server and emulator (VANTRIX_SERVER, VANTRIX_EMULATOR)
// and uses the system's channel key: run it under scripts/isolated (the
// target run_exchange_bench does).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "relay_fixture.h"

namespace {

using testsupport::Program;
using testsupport::ProgramResult;

constexpr std::uint32_t kOctaveMs = 600000;

// The number after `label` in Octave's output, or a negative one.
double Figure(const std::string& out, const std::string& label) {
  const std::size_t at = out.find(label + " ");
  if (at == std::string::npos) return -1;
  return std::strtod(out.c_str() + at + label.size() + 1, nullptr);
}

ProgramResult RunOctave(testsupport::RelayFixture& relay, const std::string& octave,
                        const std::string& path, const std::string& code) {
  Program program;
  if (!program.Start({octave, "-q", "--no-gui", "--norc", "--eval", path + code})) {
    return ProgramResult{};
  }
  return relay.AwaitPrograms({&program}, kOctaveMs)[0];
}

double Median(std::vector<double> values) {
  if (values.empty()) return -1;
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

const char* const kSizes[] = {"short", "long", "largest"};

// The three requests and the emulator's default answers to them (command
// 17: payload byte 0 + 1; command 18: head 2, byte 0, the count, the data,
// their checksum), in Octave.
const char* const kRequests =
    "names = {'short', 'long', 'largest'}; "
    "requests = {[17 1 5 23], [18 2 200 100 64], vantrix_request(18, 0:123)}; "
    "expected = {6, [2 200 2 200 100 246], [2 0 124 0:123 mod(124 + sum(0:123), 256)]}; ";

struct Figures {
  std::vector<double> serialport[3], exchange[3], raw[3];
};

// One pacing: ROUNDS alternating runs of both.
bool Measure(const std::string& octave, const std::string& path, bool paced, int calls,
             int rounds, Figures& figures) {
  const int counts[3] = {paced ? calls / 4 : calls, paced ? calls / 4 : calls,
                         paced ? std::max(calls / 40, 5) : std::max(calls / 4, 5)};
  const std::string callList = "[" + std::to_string(counts[0]) + " " +
                               std::to_string(counts[1]) + " " + std::to_string(counts[2]) + "]";
  for (int round = 0; round < rounds; ++round) {
    testsupport::RelayConfig config;
    if (paced) config.emulatorOptions = {"--pace"};
    {
      testsupport::RelayFixture alone(config);
      if (!alone.StartEmulator()) {
        std::fprintf(stderr, "%s\n", alone.Error().c_str());
        return false;
      }
      const ProgramResult direct = RunOctave(
          alone, octave, path,
          std::string(kRequests) + "exit(serialport_cost('" + alone.TerminalPath() +
              "', names, requests, [1 7 129], [6 2 2], " + callList + "))");
      if (direct.exitCode != 0) {
        std::fprintf(stderr, "serialport run failed: %s%s\n", direct.out.c_str(),
                     direct.err.c_str());
        return false;
      }
      for (int s = 0; s < 3; ++s) {
        figures.serialport[s].push_back(Figure(direct.out, std::string("serialport ") + kSizes[s]));
      }
    }
    testsupport::RelayFixture relay(config);
    if (!relay.Start()) {
      std::fprintf(stderr, "%s\n", relay.Error().c_str());
      return false;
    }
    const ProgramResult relayed =
        RunOctave(relay, octave, path,
                  std::string(kRequests) + "exit(exchange_cost(names, requests, expected, " +
                      callList + "))");
    relay.Stop();
    if (relayed.exitCode != 0) {
      std::fprintf(stderr, "exchange run failed: %s%s\n", relayed.out.c_str(),
                   relayed.err.c_str());
      return false;
    }
    for (int s = 0; s < 3; ++s) {
      figures.exchange[s].push_back(
          Figure(relayed.out, std::string("vantrix_exchange ") + kSizes[s]));
      figures.raw[s].push_back(Figure(relayed.out, std::string("raw loop ") + kSizes[s]));
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s <octave-cli> <dir of vantrix.mex and its m-files> "
                 "<dir of exchange_cost.m> [calls] [rounds]\n", argv[0]);
    return 2;
  }
  const std::string octave = argv[1];
  const int calls = argc > 4 ? std::atoi(argv[4]) : 1000;
  const int rounds = argc > 5 ? std::atoi(argv[5]) : 10;
  const std::string path =
      std::string("addpath('") + argv[2] + "'); addpath('" + argv[3] + "'); ";

  bool good = true;
  for (const bool paced : {false, true}) {
    Figures figures;
    if (!Measure(octave, path, paced, calls, rounds, figures)) return 1;
    std::printf("%s emulator, medians of %d alternating runs:\n",
                paced ? "wire-speed (--pace)" : "instant", rounds);
    for (int s = 0; s < 3; ++s) {
      const double serialport = Median(figures.serialport[s]);
      const double exchange = Median(figures.exchange[s]);
      const double raw = Median(figures.raw[s]);
      good = good && serialport > 0 && exchange > 0 && raw > 0;
      std::printf("  %-8s answer: serialport %9.1f us, vantrix_exchange %9.1f us, "
                  "raw loop %9.1f us\n",
                  kSizes[s], serialport, exchange, raw);
      std::printf("ratio vantrix_exchange / serialport%s: %.2f (%s answer; raw loop %.2f)\n",
                  paced ? ", paced" : "", exchange / serialport, kSizes[s], raw / serialport);
    }
  }
  return good ? 0 : 1;
}
