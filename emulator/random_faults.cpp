// The seeded fault of each frame (see random_faults.h): --fault-rates read,
// a fault drawn per frame, and applied to the answer. Draws nothing but
// from its own seed, so a run replays.
#include "emulator/random_faults.h"

#include <cstdlib>

#include "emulator/frame_bytes.h"

namespace emulator {

bool ParseFaultRates(const std::string& text, FaultRates& rates, std::string& error) {
  rates = FaultRates{};
  std::size_t start = 0;
  while (start <= text.size() && !text.empty()) {
    const std::size_t comma = text.find(',', start);
    const std::string item = text.substr(start, comma - start);
    const std::size_t equals = item.find('=');
    const std::string name = item.substr(0, equals);
    char* end = nullptr;
    const double rate = equals == std::string::npos ? -1 : std::strtod(item.c_str() + equals + 1, &end);
    if (equals == std::string::npos || end == item.c_str() + equals + 1 || *end != '\0' ||
        !(rate >= 0 && rate <= 1)) {
      error = "--fault-rates wants kind=rate items, each rate from 0 to 1: " + item;
      return false;
    }
    double* slot = name == "silent"     ? &rates.silent
                   : name == "late"     ? &rates.late
                   : name == "partial"  ? &rates.partial
                   : name == "noise"    ? &rates.noise
                   : name == "checksum" ? &rates.badChecksum
                   : name == "oversize" ? &rates.oversize
                   : name == "slow"     ? &rates.slow
                   : name == "hangup"   ? &rates.hangUp
                                        : nullptr;
    if (!slot) {
      error = "--fault-rates knows silent, late, partial, noise, checksum, oversize, slow, "
              "hangup: " + name;
      return false;
    }
    *slot = rate;
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  if (rates.Total() > 1.0 + 1e-9) {
    error = "--fault-rates: the rates add up to more than 1";
    return false;
  }
  return true;
}

const char* FaultName(FaultKind kind) {
  switch (kind) {
    case FaultKind::None: return "none";
    case FaultKind::Silent: return "silent";
    case FaultKind::Late: return "late";
    case FaultKind::Partial: return "partial";
    case FaultKind::Noise: return "noise";
    case FaultKind::BadChecksum: return "checksum";
    case FaultKind::Oversize: return "oversize";
    case FaultKind::Slow: return "slow";
    case FaultKind::HangUp: return "hangup";
  }
  return "none";
}

std::uint8_t NoiseByte(const std::vector<std::uint8_t>& frame, int index) {
  // A frame is command, length, payload and checksum, so more than 3 bytes means a payload whose
  // first byte is at index 2.
  const int first = frame.size() > 3 ? frame[2] : 0;
  // The mask keeps the offset within 0 to 31: a first byte of 37 gives offset 5, then 6, and after
  // 31 it wraps to 0.
  return static_cast<std::uint8_t>(kFirstNoiseByte + ((first + index) & 31));
}

FrameFault RandomFaults::Next(bool longAnswer, std::size_t answerSize) {
  // Every frame takes the same number of draws, whatever it meets, so the
  // n-th frame's fault depends on the seed and n alone; kinds added later
  // come last, so a mix without them draws as it always did.
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const double pick = unit(engine_);
  const std::uint64_t amountDraw = engine_();
  FrameFault fault;
  if (answerSize == 0) return fault;
  const struct {
    FaultKind kind;
    double rate;
  } kinds[] = {{FaultKind::Silent, rates_.silent},   {FaultKind::Late, rates_.late},
               {FaultKind::Partial, rates_.partial}, {FaultKind::Noise, rates_.noise},
               {FaultKind::BadChecksum, rates_.badChecksum},
               {FaultKind::Oversize, rates_.oversize}, {FaultKind::Slow, rates_.slow},
               {FaultKind::HangUp, rates_.hangUp}};
  double below = 0;
  for (const auto& k : kinds) {
    below += k.rate;
    if (pick < below) {
      fault.kind = k.kind;
      break;
    }
  }
  const auto slowDelay = [](std::uint64_t draw) {
    return kSlowLeastMs + static_cast<int>(draw % (kSlowMostMs - kSlowLeastMs + 1));
  };
  switch (fault.kind) {
    case FaultKind::Late:  // up to 1 s late
      fault.amount = fault.delayMs = 1 + static_cast<int>(amountDraw % 1000);
      break;
    case FaultKind::Slow:
      fault.amount = fault.delayMs = slowDelay(amountDraw);
      break;
    case FaultKind::HangUp:  // its moment and its answer's delay: different bits of one draw
      fault.amount = static_cast<int>(amountDraw % (kHangUpMostMs + 1));
      fault.delayMs = slowDelay(amountDraw >> 32);
      break;
    case FaultKind::Partial:  // at least one byte missing
      fault.amount = static_cast<int>(amountDraw % answerSize);
      break;
    case FaultKind::Noise:
      fault.amount = 1 + static_cast<int>(amountDraw % 3);
      break;
    case FaultKind::BadChecksum:
    case FaultKind::Oversize:
      if (!longAnswer) return FrameFault{};
      fault.amount = kLargestLongCount + 1 + static_cast<int>(amountDraw % (255 - kLargestLongCount));
      break;
    default:
      break;
  }
  return fault;
}

std::vector<std::uint8_t> RandomFaults::Apply(const FrameFault& fault,
                                              const std::vector<std::uint8_t>& frame,
                                              std::vector<std::uint8_t> answer) {
  switch (fault.kind) {
    case FaultKind::Silent:
      return {};
    case FaultKind::Partial:
      // Only ever shortens: resize to a larger amount would pad the answer with zero bytes.
      if (static_cast<std::size_t>(fault.amount) < answer.size()) answer.resize(fault.amount);
      return answer;
    case FaultKind::Noise: {
      std::vector<std::uint8_t> sent;
      for (int i = 0; i < fault.amount; ++i) sent.push_back(NoiseByte(frame, i));
      sent.insert(sent.end(), answer.begin(), answer.end());
      return sent;
    }
    // A late answer keeps its bytes; the delay is in fault.amount for the caller to wait out.
    default:
      return answer;
  }
}

}  // namespace emulator
