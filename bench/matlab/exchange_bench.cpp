// vantrix_exchange in Octave, through the real server to the emulator,
// against Octave exchanging the same frames with a second emulator's pty
// itself through instrument-control's serialport, beside a do-nothing MEX
// call: a short, a long and the largest answer, with an instant emulator
// and at wire speed (--pace), back to back and after a 2 ms and a 20 ms
// pause (a sleep) after every call.
//
// The three contenders rotate call by call in one Octave session
// (rotation_cost.m), so that the machine's drift from one moment to the
// next falls on all of them alike; each round gives one ratio, and the
// bench prints the median ratio over the rounds with their quartiles. The
// server runs at normal priority, as users run it; a second, labelled
// figure has it at the suites' real-time priority.
//
// Then several sessions on one server (session_loop.m): 1, 2 and 4 Octave
// processes exchanging the short request back to back for a while, their
// aggregate rate against the wire's bound (paced) or one session's rate
// (instant), their p99 against their fair share of the line.
//
// Starts the real server and emulators (VANTRIX_SERVER, VANTRIX_EMULATOR)
// and uses the system's channel key: run it under scripts/isolated (the
// target run_exchange_bench does), best under taskset on a few cores.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "relay_fixture.h"

namespace {

using testsupport::Program;
using testsupport::ProgramResult;
using testsupport::RelayConfig;
using testsupport::RelayFixture;
using testsupport::Scheduling;

constexpr std::uint32_t kOctaveMs = 1800000;

// The requests, the answers vantrix_exchange gives (the emulator's
// defaults: command 17 payload byte 0 + 1; command 18 head 2, byte 0, the
// count, the data, their checksum), the bytes on the line back and the
// first of them, in Octave.
const char* const kSizes[] = {"short", "long", "largest"};
const char* const kRequests =
    "names = {'short', 'long', 'largest'}; "
    "requests = {[17 1 5 23], [18 2 200 100 64], vantrix_request(18, 0:123)}; "
    "expected = {6, [2 200 2 200 100 246], [2 0 124 0:123 mod(124 + sum(0:123), 256)]}; "
    "answer_bytes = [1 7 129]; first = [6 2 2]; ";
const double kPausesMs[] = {0, 2, 20};

// 115200 baud, 8N1: a short exchange is 4 bytes out and 1 back.
constexpr double kWireExchangesPerS = 115200.0 / 10 / 5;

double Quantile(std::vector<double> values, double q) {
  if (values.empty()) return -1;
  std::sort(values.begin(), values.end());
  const double at = q * static_cast<double>(values.size() - 1);
  const std::size_t low = static_cast<std::size_t>(at);
  const std::size_t high = std::min(low + 1, values.size() - 1);
  return values[low] + (values[high] - values[low]) * (at - static_cast<double>(low));
}

ProgramResult RunOctave(RelayFixture& relay, const std::string& octave, const std::string& code) {
  Program program;
  if (!program.Start({octave, "-q", "--no-gui", "--norc", "--eval", code})) return ProgramResult{};
  return relay.AwaitPrograms({&program}, kOctaveMs)[0];
}

struct Options {
  std::string octave, path;
  int calls = 20;
  int rounds = 16;
};

// Per answer size and pause: the rounds' figures of each contender.
struct Rounds {
  std::vector<double> noop, serialport, exchange;
};
using Table = std::map<std::pair<std::string, double>, Rounds>;

bool ReadRounds(const std::string& out, Table& table) {
  std::istringstream lines(out);
  std::string line;
  bool any = false;
  while (std::getline(lines, line)) {
    int round = 0;
    char name[16] = "";
    double pause = 0, noop = 0, serialport = 0, exchange = 0;
    if (std::sscanf(line.c_str(), "round %d %15s pause %lf: noop %lf serialport %lf exchange %lf",
                    &round, name, &pause, &noop, &serialport, &exchange) != 6) {
      continue;
    }
    Rounds& rounds = table[{name, pause}];
    rounds.noop.push_back(noop);
    rounds.serialport.push_back(serialport);
    rounds.exchange.push_back(exchange);
    any = true;
  }
  return any;
}

// One Octave session on a relay (the server at `scheduling`) and a second
// emulator for serialport, the contenders rotating; the rounds' figures.
bool Rotate(const Options& options, bool paced, Scheduling scheduling, const std::string& pauses,
            int rounds, Table& table) {
  RelayConfig config;
  if (paced) config.emulatorOptions = {"--pace"};
  RelayFixture direct(config);
  config.serverScheduling = scheduling;
  RelayFixture relay(config);
  if (!direct.StartEmulator() || !relay.Start()) {
    std::fprintf(stderr, "%s%s\n", direct.Error().c_str(), relay.Error().c_str());
    return false;
  }
  const int largest = paced ? std::max(options.calls / 4, 3) : options.calls;
  const std::string code = options.path + kRequests + "exit(rotation_cost('" +
                           direct.TerminalPath() + "', names, requests, expected, answer_bytes, " +
                           "first, [" + std::to_string(options.calls) + " " +
                           std::to_string(options.calls) + " " + std::to_string(largest) + "], " +
                           std::to_string(rounds) + ", " + pauses + "))";
  const ProgramResult result = RunOctave(relay, options.octave, code);
  if (result.exitCode != 0 || !ReadRounds(result.out, table)) {
    std::fprintf(stderr, "the rotation failed: %s%s\n", result.out.c_str(), result.err.c_str());
    return false;
  }
  return true;
}

std::vector<double> Ratios(const std::vector<double>& a, const std::vector<double>& b) {
  std::vector<double> ratios;
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) ratios.push_back(a[i] / b[i]);
  return ratios;
}

void PrintRatio(const std::string& label, const std::vector<double>& ratios) {
  std::printf("%s: %.2f (quartiles %.2f-%.2f, %zu rounds)\n", label.c_str(),
              Quantile(ratios, 0.5), Quantile(ratios, 0.25), Quantile(ratios, 0.75),
              ratios.size());
}

void PrintTable(const Table& table, bool paced, const std::string& prefix) {
  for (const double pause : kPausesMs) {
    for (const char* size : kSizes) {
      const auto found = table.find({size, pause});
      if (found == table.end()) continue;
      const Rounds& r = found->second;
      std::string label = prefix + "ratio vantrix_exchange / serialport";
      if (pause > 0) label += ", after a " + std::to_string(static_cast<int>(pause)) + " ms pause";
      if (paced) label += ", paced";
      std::printf("  %s answer%s: noop %.1f us, serialport %.1f us, vantrix_exchange %.1f us "
                  "(medians of the rounds)\n",
                  size, pause > 0 ? (", pause " + std::to_string(static_cast<int>(pause)) +
                                     " ms").c_str() : "",
                  Quantile(r.noop, 0.5), Quantile(r.serialport, 0.5), Quantile(r.exchange, 0.5));
      PrintRatio(label + " (" + size + " answer)", Ratios(r.exchange, r.serialport));
    }
  }
}

struct SessionFigures {
  double exchanges = 0, wrong = 0, errors = 0, p99Ms = 0;
};

// N Octave sessions exchanging the short request back to back on one server
// for `seconds`, all starting at the same moment.
bool Sessions(const Options& options, bool paced, int count, double seconds,
              std::vector<SessionFigures>& figures) {
  RelayConfig config;
  if (paced) config.emulatorOptions = {"--pace"};
  config.serverScheduling = Scheduling::Normal;
  config.serverOptions = {"--quiet"};
  RelayFixture relay(config);
  if (!relay.Start()) {
    std::fprintf(stderr, "%s\n", relay.Error().c_str());
    return false;
  }
  // Octave takes a while to start on a loaded machine: the sessions meet at
  // a moment on the wall clock well after that.
  const double start =
      std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count() +
      3.0 + 0.5 * count;
  char call[160];
  std::snprintf(call, sizeof(call), "exit(session_loop([17 1 5 23], 6, %.3f, %g))", start,
                seconds);
  std::vector<std::unique_ptr<Program>> programs;
  std::vector<Program*> waited;
  for (int i = 0; i < count; ++i) {
    programs.push_back(std::make_unique<Program>());
    if (!programs.back()->Start(
            {options.octave, "-q", "--no-gui", "--norc", "--eval", options.path + call})) {
      return false;
    }
    waited.push_back(programs.back().get());
  }
  for (const ProgramResult& result : relay.AwaitPrograms(waited, kOctaveMs)) {
    SessionFigures f;
    const std::size_t at = result.out.find("session exchanges");
    if (result.exitCode != 0 || at == std::string::npos ||
        std::sscanf(result.out.c_str() + at, "session exchanges %lf wrong %lf errors %lf p99 %lf",
                    &f.exchanges, &f.wrong, &f.errors, &f.p99Ms) != 4) {
      std::fprintf(stderr, "a session failed: %s%s\n", result.out.c_str(), result.err.c_str());
      return false;
    }
    figures.push_back(f);
  }
  return true;
}

bool PrintSessions(const Options& options, bool paced, double seconds) {
  double oneRate = 0;
  for (const int count : {1, 2, 4}) {
    std::vector<SessionFigures> figures;
    if (!Sessions(options, paced, count, seconds, figures)) return false;
    double total = 0, wrong = 0, errors = 0, worstP99 = 0, fewest = 1e300;
    for (const SessionFigures& f : figures) {
      total += f.exchanges;
      wrong += f.wrong;
      errors += f.errors;
      worstP99 = std::max(worstP99, f.p99Ms);
      fewest = std::min(fewest, f.exchanges);
    }
    const double rate = total / seconds;
    if (count == 1) oneRate = rate;
    // A session's fair share of an exchange: the time the line takes for
    // one exchange of each session.
    const double fairMs = 1000.0 * count / rate;
    if (paced) {
      std::printf("sessions %d: aggregate %.0f/s, %.1f %% of the wire, p99 %.2f ms", count, rate,
                  100.0 * rate / kWireExchangesPerS, worstP99);
    } else {
      std::printf("sessions %d, instant: aggregate %.0f/s, p99 %.2f ms", count, rate, worstP99);
    }
    std::printf(" (%.2fx one session; worst p99 %.1fx its fair share; fewest %.0f %% of an "
                "even split; %.0f wrong, %.0f errors)\n",
                rate / oneRate, worstP99 / fairMs, 100.0 * fewest * count / total, wrong, errors);
    std::fflush(stdout);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr,
                 "usage: %s <octave-cli> <dir of vantrix.mex and its m-files> "
                 "<dir of vantrix_noop.mex> <dir of rotation_cost.m> [calls] [rounds] "
                 "[session seconds]\n",
                 argv[0]);
    return 2;
  }
  Options options;
  options.octave = argv[1];
  options.path = std::string("addpath('") + argv[2] + "'); addpath('" + argv[3] +
                 "'); addpath('" + argv[4] + "'); ";
  if (argc > 5) options.calls = std::max(std::atoi(argv[5]), 1);
  if (argc > 6) options.rounds = std::max(std::atoi(argv[6]), 1);
  const double seconds = argc > 7 ? std::max(std::atof(argv[7]), 1.0) : 5.0;

  std::printf("Contenders rotating call by call in one Octave session, %d calls of each a "
              "round, the server at normal priority:\n", options.calls);
  for (const bool paced : {false, true}) {
    Table table;
    if (!Rotate(options, paced, Scheduling::Normal, "[0 0.002 0.02]", options.rounds, table)) {
      return 1;
    }
    std::printf("%s emulator:\n", paced ? "wire-speed (--pace)" : "instant");
    PrintTable(table, paced, "");
    std::fflush(stdout);
  }
  std::printf("Second figure, the server at the suites' real-time priority (instant emulator, "
              "back to back):\n");
  Table realTime;
  if (!Rotate(options, false, Scheduling::Timed, "0", options.rounds, realTime)) return 1;
  PrintTable(realTime, false, "real-time server: ");

  std::printf("Several sessions on one server, the short request back to back for %g s:\n",
              seconds);
  for (const bool paced : {true, false}) {
    if (!PrintSessions(options, paced, seconds)) return 1;
  }
  return 0;
}
