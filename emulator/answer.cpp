// The emulator's answers: the default or fixed answer to a command 17 or 18
// frame, with the faults of the options applied, and the assembling of
// frames from the bytes as they arrive. Never touches the terminal.
#include "emulator/answer.h"

#include <algorithm>

namespace emulator {
namespace {

// Builds head, count, data, checksum and closing byte. The checksum is the low 8 bits of h1 +
// count + data, with h0 left out: h1 = 5 and data {5, 250} sum to 5 + 2 + 5 + 250 = 262, sent as
// 6.
std::vector<std::uint8_t> LongAnswer(std::uint8_t h0, std::uint8_t h1, std::uint8_t count,
                                     const std::vector<std::uint8_t>& data, bool corrupt) {
  std::vector<std::uint8_t> answer = {h0, h1, count};
  unsigned checksum = h1 + count;
  for (std::uint8_t byte : data) {
    answer.push_back(byte);
    checksum += byte;
  }
  // Added before the mask, so the byte sent always differs from the right one, even when 255 turns
  // into 0.
  if (corrupt) ++checksum;
  answer.push_back(static_cast<std::uint8_t>(checksum & 0xFFu));
  answer.push_back(kClosingByte);
  return answer;
}

std::vector<std::uint8_t> Answer(const std::vector<std::uint8_t>& frame, const Options& options,
                                 bool withFaults) {
  // Command, length and checksum are the least a frame has; a shorter one would make the unsigned
  // subtraction below wrap around.
  if (frame.size() < 3) return {};
  const std::uint8_t command = frame[0];
  const std::size_t payloadLength = frame.size() - 3;
  const std::uint8_t* payload = frame.data() + 2;

  if (command == kShortCommand) {
    if (options.fixedShortAnswer) return {options.shortAnswer};
    // Without a fixed answer, the reply is the first payload byte plus one: 7 gives 8, an empty
    // payload gives 1. 255 wraps to 0, which is replaced by 1.
    const std::uint8_t next = static_cast<std::uint8_t>(payloadLength ? payload[0] + 1 : 1);
    return {next == 0 ? std::uint8_t{1} : next};
  }
  if (command != kLongCommand) return {};

  const bool corrupt = withFaults && options.corruptChecksum;
  // Tested before the fixed answer, so an oversize reply replaces the fixed data but keeps its two
  // head bytes. Negative means off; 0 still counts as a size.
  if (withFaults && options.oversize >= 0) {
    std::vector<std::uint8_t> data(static_cast<std::size_t>(options.oversize));
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i);
    const std::uint8_t h1 = options.fixedLongAnswer ? options.longHead[1]
                                                    : (payloadLength ? payload[0] : 0);
    const std::uint8_t h0 = options.fixedLongAnswer ? options.longHead[0] : kLongAnswerHead0;
    return LongAnswer(h0, h1, static_cast<std::uint8_t>(options.oversize), data, corrupt);
  }
  if (options.fixedLongAnswer) {
    return LongAnswer(options.longHead[0], options.longHead[1],
                      static_cast<std::uint8_t>(options.longData.size()), options.longData,
                      corrupt);
  }
  // Echoes the payload, cut to the largest count: {9, 8} comes back as 2, 9, 2, 9, 8, 28, 3.
  const std::size_t count = std::min<std::size_t>(payloadLength, kLargestLongCount);
  std::vector<std::uint8_t> data(payload, payload + count);
  return LongAnswer(kLongAnswerHead0, payloadLength ? payload[0] : 0,
                    static_cast<std::uint8_t>(count), data, corrupt);
}

}  // namespace

std::vector<std::uint8_t> RegularAnswer(const std::vector<std::uint8_t>& frame,
                                        const Options& options) {
  return Answer(frame, options, false);
}

// Checksum and oversize faults are already in what Answer returns; the rest are laid over its
// bytes here. With partial 2, noise 1 and extra 1, the line carries 160, the first two answer
// bytes, then 224.
std::vector<std::uint8_t> AnswerFor(const std::vector<std::uint8_t>& frame, const Options& options,
                                    bool withFaults) {
  std::vector<std::uint8_t> answer = Answer(frame, options, withFaults);
  if (!withFaults) return answer;
  if (options.silent) return {};
  // Commands without an answer get no noise or extra bytes either.
  if (answer.empty()) return answer;
  // Cut before the noise is put in front, so `partial` counts answer bytes only. At 0 the answer
  // vanishes, but noise and extra bytes are still sent.
  if (options.partial >= 0 && static_cast<std::size_t>(options.partial) < answer.size()) {
    answer.resize(static_cast<std::size_t>(options.partial));
  }
  std::vector<std::uint8_t> sent;
  for (int i = 0; i < options.noise; ++i) {
    sent.push_back(static_cast<std::uint8_t>(kFirstNoiseByte + i));
  }
  sent.insert(sent.end(), answer.begin(), answer.end());
  for (int i = 0; i < options.extra; ++i) {
    sent.push_back(static_cast<std::uint8_t>(kFirstExtraByte + i));
  }
  return sent;
}

bool FaultsApplyTo(const Options& options, long frameNumber) {
  if (options.faultFrame > 0) return frameNumber == options.faultFrame;
  if (options.faultFrames >= 0) return frameNumber <= options.faultFrames;
  return true;
}

// Takes any first byte as a command; the length is known only from the second byte on.
bool FrameAssembler::Add(std::uint8_t byte) {
  pending_.push_back(byte);
  if (pending_.size() < 2) return false;
  // Command, length byte and checksum make the 3: a length of 1 completes on the fourth byte.
  const std::size_t frameSize = static_cast<std::size_t>(pending_[1]) + 3;
  if (pending_.size() < frameSize) return false;
  // The swap hands over the whole frame without copying; clearing then drops the previous frame's
  // bytes, so InFrame() turns false.
  frame_.swap(pending_);
  pending_.clear();
  return true;
}

}  // namespace emulator
