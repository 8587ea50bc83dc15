// vantrix_exchange of a short request in Octave, through the real server to
// an emulator that answers at once, against Octave exchanging the same four
// bytes with the same emulator's pty itself through instrument-control's
// serialport, in one run. Both are medians per exchange; the ratio is what
// the relay and the channel cost a MATLAB user over talking to the port.
//
// The serialport run comes first: once the server runs it holds the port.
// Starts the real server and emulator (VANTRIX_SERVER, VANTRIX_EMULATOR)
// and uses the system's channel key: run it under scripts/isolated (the
// target run_exchange_bench does).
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

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s <octave-cli> <dir of vantrix.mex and its m-files> "
                 "<dir of exchange_cost.m> [calls]\n", argv[0]);
    return 2;
  }
  const std::string octave = argv[1];
  const std::string calls = argc > 4 ? argv[4] : "2000";
  const std::string path =
      std::string("addpath('") + argv[2] + "'); addpath('" + argv[3] + "'); ";
  // Answered with the first payload byte plus one.
  const std::string request = "[17 1 5 23]";

  testsupport::RelayFixture relay;
  if (!relay.StartEmulator()) {
    std::fprintf(stderr, "%s\n", relay.Error().c_str());
    return 1;
  }
  const ProgramResult direct = RunOctave(
      relay, octave, path,
      "exit(serialport_cost('" + relay.TerminalPath() + "', " + request + ", 1, 6, " + calls +
          "))");
  if (direct.exitCode != 0) {
    std::fprintf(stderr, "serialport run failed: %s%s\n", direct.out.c_str(), direct.err.c_str());
    return 1;
  }
  if (!relay.StartServer()) {
    std::fprintf(stderr, "%s\n", relay.Error().c_str());
    return 1;
  }
  const ProgramResult relayed =
      RunOctave(relay, octave, path, "exit(exchange_cost(" + request + ", 6, " + calls + "))");
  relay.Stop();
  if (relayed.exitCode != 0) {
    std::fprintf(stderr, "exchange run failed: %s%s\n", relayed.out.c_str(),
                 relayed.err.c_str());
    return 1;
  }

  const double serialport = Figure(direct.out, "serialport");
  const double exchange = Figure(relayed.out, "vantrix_exchange");
  const double raw = Figure(relayed.out, "raw loop");
  std::printf("short request %s against an instant emulator, %s exchanges each, medians:\n",
              request.c_str(), calls.c_str());
  std::printf("  Octave serialport on the pty itself        %9.1f us\n", serialport);
  std::printf("  vantrix_exchange through the server        %9.1f us\n", exchange);
  std::printf("  raw loop vantrix(1), vantrix(2) x3 outputs %9.1f us\n", raw);
  std::printf("ratio vantrix_exchange / serialport: %.2f\n", exchange / serialport);
  std::printf("ratio vantrix_exchange / raw loop:   %.2f\n", exchange / raw);
  return serialport > 0 && exchange > 0 && raw > 0 ? 0 : 1;
}
