// LCD controller emulator: answers request frames on a pseudo-terminal the
// way the controller does on its serial line, with optional faults.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "emulator/answer.h"
#include "emulator/options.h"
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

// Sends an answer, byte by byte at line speed when pacing.
bool Send(Terminal& terminal, const std::vector<std::uint8_t>& bytes, std::int64_t startUs,
          bool pace) {
  if (!pace) return terminal.Write(bytes.data(), bytes.size());
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Byte i is complete on the line one byte time after it starts.
    if (!terminal.SleepUntil(startUs + ByteTimes(i + 1))) return false;
    if (!terminal.Write(&bytes[i], 1)) return false;
  }
  return true;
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
  if (!options.linkPath.empty() && !emulator::MakeLink(options.linkPath, terminal.SlavePath(), error)) {
    std::fprintf(stderr, "emulator: can't link %s: %s\n", options.linkPath.c_str(), error.c_str());
    return 1;
  }
  emulator::PrintLine(terminal.SlavePath());

  emulator::FrameAssembler assembler;
  long framesSeen = 0;
  // When the receiving direction of the emulated line is done with the
  // bytes read so far.
  std::int64_t receivedUntilUs = 0;
  bool running = true;
  while (running) {
    if (terminal.WaitReadable(-1) != emulator::WaitOutcome::Ready) break;
    std::uint8_t chunk[512];
    const std::size_t got = terminal.Read(chunk, sizeof(chunk));
    const std::int64_t readAtUs = Terminal::NowUs();
    if (receivedUntilUs < readAtUs) receivedUntilUs = readAtUs;
    for (std::size_t i = 0; i < got && running; ++i) {
      if (options.pace) receivedUntilUs += ByteTimes(1);
      if (!assembler.Add(chunk[i])) continue;
      const std::vector<std::uint8_t>& frame = assembler.Frame();
      log.Write(frame);
      const bool withFaults = options.faultFrames < 0 || framesSeen < options.faultFrames;
      ++framesSeen;
      const std::vector<std::uint8_t> answer = emulator::AnswerFor(frame, options, withFaults);
      if (answer.empty()) continue;
      std::int64_t startUs = options.pace ? receivedUntilUs : Terminal::NowUs();
      if (withFaults && options.delayMs > 0) startUs += std::int64_t{options.delayMs} * 1000;
      if (!terminal.SleepUntil(startUs) || !Send(terminal, answer, startUs, options.pace)) {
        running = false;
      }
    }
  }
  if (!options.linkPath.empty()) emulator::RemoveLink(options.linkPath, terminal.SlavePath());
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
    case emulator::ParseOutcome::Error:
      std::fprintf(stderr, "emulator: %s\n%s", error.c_str(), emulator::UsageText(argv[0]).c_str());
      return 2;
    case emulator::ParseOutcome::Run:
      break;
  }
  return Run(options);
}
