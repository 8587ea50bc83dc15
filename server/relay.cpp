#include "server/relay.h"

#include "server/port_setup.h"

#include <algorithm>
#include <chrono>
#include <random>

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
  void WriteTo(std::FILE* stream) const {
    std::fwrite(text_, 1, static_cast<std::size_t>(used_), stream);
    std::fflush(stream);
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
  dump.WriteTo(console.out);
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
  dump.WriteTo(console.out);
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
  if (!channel.TakeRequest(state.request)) {
    std::fprintf(console.err, "GetData() failed.\n");
    return CycleOutcome::Abort;
  }
  PrintRequest(state, console);

  // Only requests the device answers go on the line. An answer that broke
  // off is followed by the link's quarantine before the reply is stored
  // and the ready signal given, so the next request meets no remains of it.
  ExchangeReport report;
  const bool answered = link.Exchange(state.request, state.reply, report);
  if (report.reopened) std::fprintf(console.out, "\nCom port open again.\n");
  if (report.foreignRefused) std::fprintf(console.err, "%s", kForeignPortLine);
  if (report.failed) {
    std::fprintf(console.err, "%s",
                 report.failedWriting ? "\nCan't write to com port.\n"
                                      : "\nCan't read from com port.\n");
    std::fprintf(console.err, "%s failed with error %d.\n", report.failure.call,
                 report.failure.error);
  }
  // Stored under its number, the sessions awaiting a reply woken and then
  // the ready signal given, before the console's lines about it: they cost
  // neither the waiting session nor the next request anything.
  const bool stored = channel.StoreReply(state.reply);
  const bool readyAgain = stored && channel.CauseEvent(ServerReadyEvent);
  if (answered) {
    PrintReply(state, console);
  } else {
    std::fprintf(console.out,
                 "Data in Shared memory will not be written to the LCD buffer \nbecause the data "
                 "package is not correct!!! \n\n");
  }
  if (report.droppedBytes > 0) {
    std::fprintf(console.out,
                 "Dropped %d late byte(s), the first %d ms after the request was written.\n\n",
                 report.droppedBytes, static_cast<int>(report.firstDroppedMs));
  }
  // Wraps as a 32-bit counter would, instead of overflowing after 2^31
  // cycles (some 60 hours of back-to-back requests).
  state.iteration = static_cast<std::int32_t>(static_cast<std::uint32_t>(state.iteration) + 1u);

  if (!stored) {
    std::fprintf(console.err, "SetData() failed.\n");
    return CycleOutcome::Abort;
  }
  if (!readyAgain) {
    std::fprintf(console.err, "CauseEvent() failed.\n");
    return CycleOutcome::Stop;
  }
  return CycleOutcome::Done;
}
