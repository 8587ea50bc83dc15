// One relay cycle: the request from the block to the device and the reply
// back, the ready signal before the dumps, the causes of a broken answer.
#include "server/relay.h"

#include "platform/serial_port.h"
#include "platform/sleep.h"
#include "platform/system_error.h"
#include "server/port_setup.h"

#include <algorithm>
#include <chrono>
#include <random>
#include <string>

namespace {

// One dump, gathered and written at once: a write per element would cost a
// system call each, inside the exchange's time. The largest dump (131
// numbers of up to 5 digits) takes about 1 KiB.
class Message {
 public:
  void Add(const char* format, int value) {
    const int room = static_cast<int>(sizeof(text_)) - used_;
    const int wrote = std::snprintf(text_ + used_, static_cast<std::size_t>(room), format, value);
    if (wrote > 0) used_ += std::min(wrote, room - 1);
  }
  void Add(const char* text) { Add("%s", text); }
  void WriteTo(const Console& console) const {
    console.WriteOut(text_, static_cast<std::size_t>(used_));
  }

 private:
  void Add(const char* format, const char* text) {
    const int room = static_cast<int>(sizeof(text_)) - used_;
    const int wrote = std::snprintf(text_ + used_, static_cast<std::size_t>(room), format, text);
    if (wrote > 0) used_ += std::min(wrote, room - 1);
  }

  char text_[2048];
  int used_ = 0;
};

void PrintRequest(const RelayState& state, const Console& console) {
  const DataPackage& request = state.request;
  // GetData refuses a length above 128, so the dump stays in the buffer.
  const int last = request.element[1] + 2;
  Message dump;
  dump.Add("After %d iteration(s), Content in Shared memory (before data \nis written to LCD "
           "buffer): \n",
           static_cast<int>(state.iteration));
  dump.Add("[");
  for (int i = 0; i < last; ++i) dump.Add("%d, ", request.element[i]);
  dump.Add("%d]", request.element[last]);
  dump.Add("\n\n");
  dump.WriteTo(console);
}

// Only for a reply that ReadReply built: its length is 1 to 128.
void PrintReply(const RelayState& state, const Console& console) {
  const DataPackage& reply = state.reply;
  const int last = reply.element[1] + 1;
  Message dump;
  dump.Add("After %d iteration(s), Content in Shared memory (after LCD buffer is written):\n[",
           static_cast<int>(state.iteration));
  for (int i = 2; i < last; ++i) dump.Add("%d, ", reply.element[i]);
  dump.Add("%d]", reply.element[last]);
  dump.Add("\n\n");
  dump.WriteTo(console);
}

// What happened, for the line after the notice (or after the dump of a
// reply whose checksum is wrong; the late bytes' line comes first) and the
// state record's last error; "" when nothing did.
std::string CauseText(const ExchangeReport& report, int lateMs, int answerMs) {
  char text[256] = "";
  switch (report.fault) {
    case AnswerFault::None:
      break;
    case AnswerFault::NotForDevice:
      std::snprintf(text, sizeof(text),
                    "the request's command is not 17 or 18, so it was not sent to the "
                    "controller.");
      break;
    case AnswerFault::Silent:
      if (report.droppedBytes > 0) {
        std::snprintf(text, sizeof(text),
                      "no answer within %d ms of the request (--answer-ms); what came later was "
                      "dropped.",
                      answerMs);
      } else {
        std::snprintf(text, sizeof(text),
                      "no answer within %d ms of the request (--answer-ms), nor within the late "
                      "bound (%d ms): the controller is silent.",
                      answerMs, lateMs);
      }
      break;
    case AnswerFault::BrokeOff:
      if (report.expectedBytes > 0) {
        std::snprintf(text, sizeof(text), "the answer broke off after %d of its %d bytes.",
                      report.receivedBytes, report.expectedBytes);
      } else {
        std::snprintf(text, sizeof(text),
                      "the answer broke off after %d byte(s), within its head.",
                      report.receivedBytes);
      }
      break;
    case AnswerFault::Oversize:
      std::snprintf(text, sizeof(text),
                    "the answer announced %d data bytes, more than the 124 a reply holds; "
                    "the %d byte(s) after its head were dropped.",
                    report.announcedCount, report.droppedBytes);
      break;
    case AnswerFault::PortFailed:
      std::snprintf(text, sizeof(text),
                    "the port failed (see the error); it is opened again before the next "
                    "request.");
      break;
    case AnswerFault::PortGone:
      std::snprintf(text, sizeof(text),
                    "the port is gone and could not be opened again: plug the device back "
                    "in under the same name.");
      break;
    case AnswerFault::OutOfStep:
      if (report.soonerUs >= 0) {
        std::snprintf(text, sizeof(text),
                      "the answer came %.1f ms after the request, sooner than this controller "
                      "answers (%.1f ms), and %d more byte(s) followed: it was an earlier "
                      "request's answer, so the line was waited quiet.",
                      report.soonerUs / 1000.0, report.usualUs / 1000.0, report.followingBytes);
      } else {
        std::snprintf(text, sizeof(text),
                      "%d byte(s) followed the answer at once: line noise, or an earlier "
                      "request's answer, so the line was waited quiet.",
                      report.followingBytes);
      }
      break;
    case AnswerFault::BadChecksum:
      std::snprintf(text, sizeof(text),
                    "the answer's checksum byte is %d, but its bytes give %d: line noise "
                    "or a faulty controller; the reply test refuses it.",
                    report.checksumByte, report.checksumSum);
      break;
  }
  return text;
}

// How soon the controller's answer to `request` can have come at the
// line's rate, 8N1: the frame out (L + 3 bytes), then the shortest answer back
// (command 17: one byte; 18: its head, checksum and closing byte). 0 for a
// request that does not go on the line.
std::int64_t WireTimeUs(const DataPackage& request, std::uint32_t baudRate) {
  const int command = request.element[0];
  if (command != 17 && command != 18) return 0;
  const std::int64_t bytes = request.element[1] + 3 + (command == 17 ? 1 : 5);
  return bytes * 10 * 1000000 / baudRate;
}

}  // namespace

std::uint32_t FirstReplyNumber() {
  std::uint64_t mixed = static_cast<std::uint64_t>(
      std::chrono::system_clock::now().time_since_epoch().count());
  mixed ^= static_cast<std::uint64_t>(
               std::chrono::steady_clock::now().time_since_epoch().count())
           << 17;
  int here = 0;
  mixed ^= static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(&here)) << 7;
  std::random_device random;
  mixed ^= (static_cast<std::uint64_t>(random()) << 32) | random();
  // Folds the 64 bits so that every one of them counts.
  mixed ^= mixed >> 33;
  mixed *= 0xff51afd7ed558ccdULL;
  mixed ^= mixed >> 33;
  const auto first = static_cast<std::uint32_t>(mixed);
  return first ? first : 1u;
}

CycleOutcome RunRelayCycle(ComConduit& channel, DeviceLink& link, RelayState& state,
                           const Console& console) {
  if (!channel.Exchange().TakeRequest(state.request, &state.servingTag)) {
    console.Err("GetData() failed.\n");
    return CycleOutcome::Abort;
  }
  if (!console.Quiet()) PrintRequest(state, console);
  // The exchange (with the wait for a quiet line before it) keeps the
  // server from the channel for longer than a slice.
  if (state.keeper) state.keeper->NoteLookGap(ExchangeLookGapMs(state.lateMs, state.answerMs));

  // Only requests the device answers go on the line. An answer that broke
  // off is followed by the link's quarantine before the reply is stored
  // and the ready signal given, so the next request meets no remains of it;
  // a line that may still bring an earlier answer is waited quiet first.
  const std::int64_t wireUs = WireTimeUs(state.request, state.baudRate);
  if (wireUs) link.PrepareLine();
  const std::int64_t writtenAt = platform::MonotonicUs();
  if (wireUs) {
    const bool sooner = state.lastAnswerUs > 0 && state.lastAnswerUs < wireUs;
    channel.Hints().PublishAnswerDue(writtenAt + (sooner ? state.lastAnswerUs : wireUs));
  }
  ExchangeReport report;
  const bool answered = link.Exchange(state.request, state.reply, report);
  channel.Hints().PublishAnswerDue(0);
  if (answered) state.lastAnswerUs = platform::MonotonicUs() - writtenAt;
  if (report.reopened) console.Out("\nCom port open again.\n");
  if (report.resent) {
    console.Out(
        "The request's first write failed before a byte of it went out (%s failed "
        "with error %d): it was written once, on the port opened again.\n",
        report.unsentFailure.call, report.unsentFailure.error);
  }
  if (report.foreignRefused) console.Err("%s", kForeignPortLine);
  if (report.failed) {
    console.Err("%s", report.failedWriting ? "\nCan't write to com port.\n"
                                           : "\nCan't read from com port.\n");
    console.Err("%s failed with error %d.\n", report.failure.call, report.failure.error);
    // The number alone says little to whoever reads the console.
    const std::string meaning = platform::ErrorText(report.failure.error);
    if (!meaning.empty()) console.Err("Error %d means: %s.\n", report.failure.error, meaning.c_str());
  }
  // Stored under its number, the sessions awaiting a reply woken and then
  // the ready signal given, before the console's lines about it: they cost
  // neither the waiting session nor the next request anything.
  const bool stored = channel.Exchange().StoreReply(state.reply);
  const bool readyAgain = stored && channel.CauseEvent(ServerReadyEvent);
  const std::string cause = CauseText(report, state.lateMs, state.answerMs);
  // Without the dumps, the lines below would name no request: the
  // iteration ties them to it (and to a session's error that names it).
  if (console.Quiet() &&
      (!answered || !cause.empty() || report.settleDroppedBytes > 0 || report.droppedBytes > 0)) {
    console.Out("Iteration %d (command %d, length %d):\n", static_cast<int>(state.iteration),
                state.request.element[0], state.request.element[1]);
  }
  if (answered) {
    if (!console.Quiet()) PrintReply(state, console);
  } else {
    console.Out("Data in Shared memory will not be written to the LCD buffer \nbecause the data "
                "package is not correct!!! \n\n");
  }
  if (report.settleDroppedBytes > 0) {
    console.Out("Dropped %d byte(s) of an earlier request's answer before this request was "
                "written (the line was waited quiet for %d ms).\n\n",
                report.settleDroppedBytes, static_cast<int>(report.settledMs));
  }
  // An oversize answer's tail is no late answer: its cause says so.
  if (report.droppedBytes > 0 && report.fault != AnswerFault::Oversize) {
    console.Out("Dropped %d late byte(s), the first %d ms after the request was written.\n\n",
                report.droppedBytes, static_cast<int>(report.firstDroppedMs));
  }
  if (!cause.empty()) console.Out("Cause: %s\n\n", cause.c_str());
  if (state.keeper) {
    state.keeper->Count(report, cause, state.servingTag, state.iteration);
    // Back at the channel: the look first, so that no reader pairs the
    // slice's gap with the look from before the exchange.
    state.keeper->NoteLook(platform::MonotonicMs());
    state.keeper->NoteLookGap(state.idleLookGapMs);
  }
  // Wraps as a 32-bit counter would, instead of overflowing after 2^31
  // cycles (some 60 hours of back-to-back requests).
  state.iteration = static_cast<std::int32_t>(static_cast<std::uint32_t>(state.iteration) + 1u);

  if (!stored) {
    console.Err("SetData() failed.\n");
    return CycleOutcome::Abort;
  }
  if (!readyAgain) {
    console.Err("CauseEvent() failed.\n");
    return CycleOutcome::Stop;
  }
  return CycleOutcome::Done;
}
