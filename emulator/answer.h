// What the emulated LCD controller sends back for one request frame.
#pragma once

#include <cstdint>
#include <vector>

#include "emulator/frame_bytes.h"
#include "emulator/options.h"

namespace emulator {

// The regular answer to a complete frame (command, length L, L payload
// bytes, checksum), before any fault; empty for a command without answer.
std::vector<std::uint8_t> RegularAnswer(const std::vector<std::uint8_t>& frame,
                                        const Options& options);

// The bytes sent for the frame: the regular answer with the fault options
// applied when `withFaults` is set (noise first, then the answer, possibly
// cut short, then extra bytes). Silent gives nothing.
std::vector<std::uint8_t> AnswerFor(const std::vector<std::uint8_t>& frame, const Options& options,
                                    bool withFaults);

// Whether the fault options apply to the n-th frame received (n from 1):
// to every frame, to the first N (--fault-frames N) or to the K-th alone
// (--fault-frame K).
bool FaultsApplyTo(const Options& options, long frameNumber);

// Collects bytes into request frames: command byte, length byte L, then
// L + 1 more bytes.
class FrameAssembler {
 public:
  // Adds one byte; true when it completes a frame, which Frame() then holds
  // until the next Add.
  bool Add(std::uint8_t byte);
  const std::vector<std::uint8_t>& Frame() const { return frame_; }
  bool InFrame() const { return !pending_.empty(); }

 private:
  std::vector<std::uint8_t> pending_;
  std::vector<std::uint8_t> frame_;
};

}  // namespace emulator
