// LCD controller emulator: answers request frames on a pseudo-terminal the
// way the controller does on its serial line, with optional faults.
#include <cstdint>
#include <deque>
#include <cstdio>
#include <string>
#include <vector>

#include "command_line/release.h"
#include "emulator/answer.h"
#include "emulator/options.h"
#include "emulator/random_faults.h"
#include "emulator/terminal.h"

namespace {

using emulator::Terminal;

// One byte on a 115200 baud 8N1 line: ten bit times.
constexpr double kByteTimeUs = 10.0 * 1000000.0 / 115200.0;

std::int64_t ByteTimes(std::size_t count) {
  return static_cast<std::int64_t>(static_cast<double>(count) * kByteTimeUs + 0.5);
}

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

// The transmit side of the emulated line: every answer byte with the time
// it is due, kept in order. Answers wait here while new frames are still
// read and logged, so a late answer does not hold up the frame log.
class Transmitter {
 public:
  explicit Transmitter(bool pace) : pace_(pace) {}

  // Queues an answer to start at startUs, after whatever is queued already;
  // paced, each byte is due one byte time after the one before it.
  void Schedule(const std::vector<std::uint8_t>& answer, std::int64_t startUs) {
    std::int64_t at = startUs > lineFreeUs_ ? startUs : lineFreeUs_;
    for (std::uint8_t byte : answer) {
      if (pace_) at += ByteTimes(1);
      queue_.push_back({at, byte});
    }
    lineFreeUs_ = at;
  }
  // When the next byte is due; -1 when nothing is queued.
  std::int64_t NextDueUs() const { return queue_.empty() ? -1 : queue_.front().dueUs; }
  // Sends every byte due by now, in one write.
  bool SendDue(Terminal& terminal) {
    const std::int64_t now = Terminal::NowUs();
    std::vector<std::uint8_t> due;
    while (!queue_.empty() && queue_.front().dueUs <= now) {
      due.push_back(queue_.front().byte);
      queue_.pop_front();
    }
    return due.empty() || terminal.Write(due.data(), due.size());
  }

 private:
  struct Pending {
    std::int64_t dueUs;
    std::uint8_t byte;
  };
  bool pace_;
  std::deque<Pending> queue_;
  std::int64_t lineFreeUs_ = 0;
};

// The last stretch before a byte is due is spun rather than slept: a timed
// wait can wake tens of microseconds late, a sizeable part of one byte's
// 86.8 us on the emulated line.
constexpr std::int64_t kSpinUs = 60;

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

// What --fault-seed sends for one frame, and how late; the fault met goes
// to the fault log.
struct SeededAnswer {
  std::vector<std::uint8_t> bytes;
  int delayMs = 0;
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
  if (fault.kind == emulator::FaultKind::Late) answer.delayMs = fault.amount;
  if (faultLog) {
    std::fprintf(faultLog, "frame %ld %s %d\n", frameNumber, emulator::FaultName(fault.kind),
                 fault.amount);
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
  Transmitter transmitter(options.pace);
  long framesSeen = 0;
  // When the receiving side of the emulated line is done with the bytes
  // read so far.
  std::int64_t receivedUntilUs = 0;
  for (;;) {
    if (!transmitter.SendDue(terminal)) break;
    const std::int64_t dueUs = transmitter.NextDueUs();
    if (dueUs >= 0 && dueUs - Terminal::NowUs() <= kSpinUs) {
      while (Terminal::NowUs() < dueUs && !terminal.StopRequested()) {
      }
      if (terminal.StopRequested()) break;
      continue;
    }
    const emulator::WaitOutcome woken = terminal.WaitReadable(dueUs < 0 ? -1 : dueUs - kSpinUs);
    if (woken == emulator::WaitOutcome::Stop) break;
    if (woken != emulator::WaitOutcome::Ready) continue;

    std::uint8_t chunk[512];
    const std::size_t got = terminal.Read(chunk, sizeof(chunk));
    const std::int64_t readAtUs = Terminal::NowUs();
    if (receivedUntilUs < readAtUs) receivedUntilUs = readAtUs;
    for (std::size_t i = 0; i < got; ++i) {
      if (options.pace) receivedUntilUs += ByteTimes(1);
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
      if (options.randomFaults) {
        ++framesSeen;
        const SeededAnswer seededAnswer = SeededFor(frame, options, seeded, framesSeen, faultLog);
        if (seededAnswer.bytes.empty()) continue;
        std::int64_t startUs = options.pace ? receivedUntilUs : readAtUs;
        startUs += std::int64_t{seededAnswer.delayMs} * 1000;
        transmitter.Schedule(seededAnswer.bytes, startUs);
        continue;
      }
      const bool withFaults = options.faultFrames < 0 || framesSeen < options.faultFrames;
      ++framesSeen;
      const std::vector<std::uint8_t> answer = emulator::AnswerFor(frame, options, withFaults);
      if (answer.empty()) continue;
      std::int64_t startUs = options.pace ? receivedUntilUs : readAtUs;
      if (withFaults && options.delayMs > 0) startUs += std::int64_t{options.delayMs} * 1000;
      transmitter.Schedule(answer, startUs);
    }
  }
  if (!options.linkPath.empty()) emulator::RemoveLink(options.linkPath, terminal.SlavePath());
  if (faultLog) std::fclose(faultLog);
  if (lineReport) std::fclose(lineReport);
  return 0;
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
