// The bytes of the controller's frames that the emulator reads and sends:
// the two request commands, a long answer's head and closing byte, and the
// bytes it uses for noise and extras. What the answers and the random
// faults both build from, so that neither needs the other.
#pragma once

#include <cstdint>

namespace emulator {

constexpr std::uint8_t kShortCommand = 17;
constexpr std::uint8_t kLongCommand = 18;
constexpr std::uint8_t kLongAnswerHead0 = 2;
constexpr std::uint8_t kClosingByte = 3;
constexpr int kLargestLongCount = 124;  // the most a reply package can hold
constexpr std::uint8_t kFirstNoiseByte = 160;
constexpr std::uint8_t kFirstExtraByte = 224;

}  // namespace emulator
