// Faults chosen at random for each frame from a seed, so that a long run
// meets every kind of misbehaviour in a mix that can be replayed: the same
// seed and rates give the same fault for the n-th frame.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace emulator {

// Slow: late, but inside the server's 50 ms read, so normally relayed
// whole; what a restart or a reopen can meet on its way. HangUp: the
// terminal hung up a little after the frame (as --hangup-ms does), while
// its answer, as late as a slow one, is often still to come.
enum class FaultKind { None, Silent, Late, Partial, Noise, BadChecksum, Oversize, Slow, HangUp };

// The chance of each kind per frame (0 to 1, at most 1 in all). Bad
// checksums and oversize counts exist only for long answers: short frames
// drawn for them are answered normally.
struct FaultRates {
  double silent = 0;
  double late = 0;
  double partial = 0;
  double noise = 0;
  double badChecksum = 0;
  double oversize = 0;
  double slow = 0;
  double hangUp = 0;
  double Total() const {
    return silent + late + partial + noise + badChecksum + oversize + slow + hangUp;
  }
};

// The bounds of the drawn amounts, in ms.
constexpr int kSlowLeastMs = 5;
constexpr int kSlowMostMs = 45;
constexpr int kHangUpMostMs = 30;

// Parses "silent=0.001,late=0.002,..." (any of silent, late, partial,
// noise, checksum, oversize, slow, hangup); kinds not named keep a rate of 0.
bool ParseFaultRates(const std::string& text, FaultRates& rates, std::string& error);

const char* FaultName(FaultKind kind);

struct FrameFault {
  FaultKind kind = FaultKind::None;
  // late, slow: ms; partial: bytes kept; noise: bytes; oversize: the count;
  // hangup: ms from the frame to the hang-up
  int amount = 0;
  // How late the answer comes, in ms: late, slow and hangup.
  int delayMs = 0;
};

// The first noise byte sent before the answer to `frame`: it follows the
// frame's first payload byte, so a noisy short answer still tells which
// request it came from.
std::uint8_t NoiseByte(const std::vector<std::uint8_t>& frame, int index);

class RandomFaults {
 public:
  RandomFaults(std::uint64_t seed, const FaultRates& rates) : rates_(rates), engine_(seed) {}

  // The fault for the next frame, given the size of its regular answer
  // (0: a command without answer, which gets none).
  FrameFault Next(bool longAnswer, std::size_t answerSize);

  // The bytes sent for `frame` with `fault` applied to `answer`, its
  // regular answer (a bad checksum and an oversize count are built by the
  // caller, who knows the options).
  static std::vector<std::uint8_t> Apply(const FrameFault& fault,
                                         const std::vector<std::uint8_t>& frame,
                                         std::vector<std::uint8_t> answer);

 private:
  FaultRates rates_;
  std::mt19937_64 engine_;
};

}  // namespace emulator
