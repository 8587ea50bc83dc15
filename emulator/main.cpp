// LCD controller emulator: answers request frames on a pseudo-terminal the
// way the controller does on its serial line, with optional faults.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <initializer_list>
#include <string>
#include <vector>

#include "command_line/release.h"
#include "emulator/answer.h"
#include "emulator/options.h"
#include "emulator/outbound.h"
#include "emulator/random_faults.h"
#include "emulator/terminal.h"
#include "emulator/terminal_switch.h"

namespace {

using emulator::Terminal;

class FrameLog {
 public:
  bool Open(const std::string& path) {
    if (path.empty()) return true;
    file_ = std::fopen(path.c_str(), "w");
    return file_ != nullptr;
  }
  ~FrameLog() {
    if (file_) std::fclose(file_);
  }
  void Write(const std::vector<std::uint8_t>& frame) {
    if (!file_) return;
    for (std::size_t i = 0; i < frame.size(); ++i) {
      std::fprintf(file_, i ? " %u" : "%u", static_cast<unsigned>(frame[i]));
    }
    std::fputc('\n', file_);
    std::fflush(file_);
  }

 private:
  std::FILE* file_ = nullptr;
};

// The last stretch before a byte is due is spun rather than slept: a timed
// wait can wake tens of microseconds late, a sizeable part of one byte's
// 86.8 us on the emulated line.
constexpr std::int64_t kSpinUs = 60;

// Makes the writes ready, each in one write, while a terminal is open;
// without one they wait. False when the terminal failed or a stop came.
bool WriteReady(emulator::Outbound& outbound, Terminal& terminal) {
  std::deque<emulator::Packet>& writes = outbound.Writes();
  while (!writes.empty() && terminal.IsOpen()) {
    const std::vector<std::uint8_t>& bytes = writes.front().bytes;
    if (!terminal.Write(bytes.data(), bytes.size())) return false;
    writes.pop_front();
  }
  return true;
}

// The earliest of the times given, -1 (none) left out; -1 when all are.
std::int64_t Earliest(std::initializer_list<std::int64_t> times) {
  std::int64_t earliest = -1;
  for (std::int64_t t : times) {
    if (t >= 0 && (earliest < 0 || t < earliest)) earliest = t;
  }
  return earliest;
}

// The options with every fault of their own off: the base on which one
// seeded fault is built.
emulator::Options WithoutFaults(emulator::Options options) {
  options.corruptChecksum = false;
  options.silent = false;
  options.delayMs = 0;
  options.partial = -1;
  options.extra = 0;
  options.oversize = -1;
  options.noise = 0;
  return options;
}

// What --fault-seed sends for one frame, how late, and when the terminal
// hangs up after it (-1: it does not); the fault met goes to the fault log.
struct SeededAnswer {
  std::vector<std::uint8_t> bytes;
  int delayMs = 0;
  int hangUpMs = -1;
};

SeededAnswer SeededFor(const std::vector<std::uint8_t>& frame, const emulator::Options& options,
                       emulator::RandomFaults& faults, long frameNumber, std::FILE* faultLog) {
  const emulator::Options plain = WithoutFaults(options);
  SeededAnswer answer;
  answer.bytes = emulator::RegularAnswer(frame, plain);
  const emulator::FrameFault fault =
      faults.Next(!frame.empty() && frame[0] == emulator::kLongCommand, answer.bytes.size());
  if (fault.kind == emulator::FaultKind::None) return answer;
  if (fault.kind == emulator::FaultKind::BadChecksum ||
      fault.kind == emulator::FaultKind::Oversize) {
    emulator::Options faulty = plain;
    if (fault.kind == emulator::FaultKind::BadChecksum) faulty.corruptChecksum = true;
    if (fault.kind == emulator::FaultKind::Oversize) faulty.oversize = fault.amount;
    answer.bytes = emulator::AnswerFor(frame, faulty, true);
  } else {
    answer.bytes = emulator::RandomFaults::Apply(fault, frame, answer.bytes);
  }
  answer.delayMs = fault.delayMs;
  const bool hangUp = fault.kind == emulator::FaultKind::HangUp;
  if (hangUp) answer.hangUpMs = fault.amount;
  if (faultLog) {
    // Written before the answer is due: whoever reads it can act while the
    // answer is on its way. A hang-up adds its answer's delay.
    std::fprintf(faultLog, "frame %ld %s %d", frameNumber, emulator::FaultName(fault.kind),
                 fault.amount);
    if (hangUp) std::fprintf(faultLog, " %d", fault.delayMs);
    std::fputc('\n', faultLog);
    std::fflush(faultLog);
  }
  return answer;
}

int Run(const emulator::Options& options) {
  Terminal terminal;
  std::string error;
  if (!terminal.Open(!options.ignoreInput, error)) {
    std::fprintf(stderr, "emulator: %s\n", error.c_str());
    return 1;
  }
  FrameLog log;
  if (!log.Open(options.logPath)) {
    std::fprintf(stderr, "emulator: can't write the log %s\n", options.logPath.c_str());
    return 1;
  }
  if (!options.linkPath.empty() &&
      !emulator::MakeLink(options.linkPath, terminal.SlavePath(), error)) {
    std::fprintf(stderr, "emulator: can't link %s: %s\n", options.linkPath.c_str(),
                 error.c_str());
    return 1;
  }
  if (options.foreignLine && !terminal.SetForeignLine(error)) {
    std::fprintf(stderr, "emulator: %s\n", error.c_str());
    return 1;
  }
  std::FILE* faultLog = nullptr;
  std::FILE* lineReport = nullptr;
  for (auto [path, file] : {std::pair<const std::string*, std::FILE**>{&options.faultLogPath, &faultLog},
                            {&options.lineReportPath, &lineReport}}) {
    if (path->empty()) continue;
    *file = std::fopen(path->c_str(), "w");
    if (!*file) {
      std::fprintf(stderr, "emulator: can't write %s\n", path->c_str());
      return 1;
    }
  }
  emulator::RandomFaults seeded(options.faultSeed, options.faultRates);
  std::string lastLine;
  emulator::PrintLine(terminal.SlavePath());

  emulator::FrameAssembler assembler;
  emulator::Outbound outbound(options.pace, options.usbLatencyMs, Terminal::NowUs(), options.baud);
  if (options.pace) {
    // Whoever runs it can tell the pace its timing goes by.
    std::fprintf(stderr, "emulator: paced at %d baud, 8N1 (%.1f us a byte)\n", options.baud,
                 10.0 * 1000000.0 / options.baud);
  }
  emulator::TerminalSwitch terminalSwitch(terminal, options.linkPath);
  // When the terminal is hung up next (--hangup-ms, a seeded hang-up), in
  // order.
  std::deque<std::int64_t> hangUpsUs;
  auto hangUpAt = [&](std::int64_t atUs) {
    // A seeded hang-up may come before one drawn for an earlier frame.
    hangUpsUs.insert(std::upper_bound(hangUpsUs.begin(), hangUpsUs.end(), atUs), atUs);
  };
  long framesSeen = 0;
  // When the receiving side of the emulated line is done with the bytes
  // read so far.
  std::int64_t receivedUntilUs = 0;
  int exitCode = 0;
  // Writes what is done by untilUs; false when the terminal failed or a
  // stop came.
  auto deliver = [&](std::int64_t untilUs) {
    outbound.Advance(untilUs);
    return WriteReady(outbound, terminal);
  };
  // A new terminal in place of the current one, or of none; false when the
  // link could not follow.
  auto replace = [&](std::int64_t nowUs) {
    lastLine.clear();  // a new terminal's line is reported anew
    if (terminalSwitch.Replace(nowUs)) return true;
    exitCode = 1;
    return false;
  };
  for (;;) {
    const std::int64_t nowUs = Terminal::NowUs();
    bool stopped = false;
    // What is done before a hang-up goes to the terminal hung up; what is
    // done at it or after, to the next one.
    while (!stopped && !hangUpsUs.empty() && hangUpsUs.front() <= nowUs) {
      stopped = !deliver(hangUpsUs.front() - 1);
      hangUpsUs.pop_front();
      stopped = stopped || !replace(nowUs);
    }
    const std::int64_t retryUs = terminalSwitch.RetryAtUs();
    if (!stopped && retryUs >= 0 && retryUs <= nowUs) stopped = !replace(nowUs);
    if (stopped || !deliver(nowUs)) break;

    const std::int64_t nextUs =
        Earliest({outbound.NextEventUs(), hangUpsUs.empty() ? -1 : hangUpsUs.front(),
                  terminalSwitch.RetryAtUs()});
    if (nextUs >= 0 && nextUs - Terminal::NowUs() <= kSpinUs) {
      while (Terminal::NowUs() < nextUs && !terminal.StopRequested()) {
      }
      if (terminal.StopRequested()) break;
      continue;
    }
    const emulator::WaitOutcome woken = terminal.WaitReadable(nextUs < 0 ? -1 : nextUs - kSpinUs);
    if (woken == emulator::WaitOutcome::Stop) break;
    if (woken != emulator::WaitOutcome::Ready) continue;

    std::uint8_t chunk[512];
    const std::size_t got = terminal.Read(chunk, sizeof(chunk));
    const std::int64_t readAtUs = Terminal::NowUs();
    if (receivedUntilUs < readAtUs) receivedUntilUs = readAtUs;
    for (std::size_t i = 0; i < got; ++i) {
      if (options.pace) receivedUntilUs += emulator::LineTimeUs(1, options.baud);
      if (!assembler.Add(chunk[i])) continue;
      const std::vector<std::uint8_t>& frame = assembler.Frame();
      log.Write(frame);
      if (lineReport) {
        const std::string line = terminal.LineSettings();
        if (line != lastLine) {
          std::fprintf(lineReport, "%s\n", line.c_str());
          std::fflush(lineReport);
          lastLine = line;
        }
      }
      ++framesSeen;
      const std::int64_t receivedUs = options.pace ? receivedUntilUs : readAtUs;
      if (options.randomFaults) {
        const SeededAnswer seededAnswer = SeededFor(frame, options, seeded, framesSeen, faultLog);
        if (seededAnswer.hangUpMs >= 0) {
          hangUpAt(receivedUs + std::int64_t{seededAnswer.hangUpMs} * 1000);
        }
        if (seededAnswer.bytes.empty()) continue;
        outbound.Schedule(seededAnswer.bytes,
                          receivedUs + std::int64_t{seededAnswer.delayMs} * 1000);
        continue;
      }
      const bool withFaults = emulator::FaultsApplyTo(options, framesSeen);
      if (withFaults && options.hangupMs >= 0) {
        hangUpAt(receivedUs + std::int64_t{options.hangupMs} * 1000);
      }
      const std::vector<std::uint8_t> answer = emulator::AnswerFor(frame, options, withFaults);
      if (answer.empty()) continue;
      std::int64_t startUs = receivedUs;
      if (withFaults && options.delayMs > 0) startUs += std::int64_t{options.delayMs} * 1000;
      outbound.Schedule(answer, startUs);
    }
  }
  if (!options.linkPath.empty()) emulator::RemoveLink(options.linkPath, terminalSwitch.LinkedTo());
  if (faultLog) std::fclose(faultLog);
  if (lineReport) std::fclose(lineReport);
  return exitCode;
}

}  // namespace

int main(int argc, char** argv) {
  emulator::Options options;
  std::string error;
  switch (emulator::ParseOptions(argc, argv, options, error)) {
    case emulator::ParseOutcome::Help:
      std::fputs(emulator::UsageText(argv[0]).c_str(), stdout);
      return 0;
    case emulator::ParseOutcome::Version:
      std::fputs("vantrix emulator " VANTRIX_RELEASE "\n", stdout);
      return 0;
    case emulator::ParseOutcome::Error:
      std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", argv[0],
                   error.c_str(), argv[0]);
      return 1;
    case emulator::ParseOutcome::Run:
      break;
  }
  return Run(options);
}
