#include "server/relay.h"

namespace {

void PrintRequest(const RelayState& state, const Console& console) {
  const DataPackage& request = state.request;
  // GetData refuses a length above 128, so the dump stays in the buffer.
  const int last = request.element[1] + 2;
  std::fprintf(console.out,
               "After %d iteration(s), Content in Shared memory (before data \nis written to LCD "
               "buffer): \n",
               static_cast<int>(state.iteration));
  std::fprintf(console.out, "[");
  for (int i = 0; i < last; ++i) std::fprintf(console.out, "%d, ", request.element[i]);
  std::fprintf(console.out, "%d]", request.element[last]);
  std::fprintf(console.out, "\n\n");
}

// Only for a reply that ReadReply built: its length is 1 to 128.
void PrintReply(const RelayState& state, const Console& console) {
  const DataPackage& reply = state.reply;
  const int last = reply.element[1] + 1;
  std::fprintf(console.out,
               "After %d iteration(s), Content in Shared memory (after LCD buffer is written):\n[",
               static_cast<int>(state.iteration));
  for (int i = 2; i < last; ++i) std::fprintf(console.out, "%d, ", reply.element[i]);
  std::fprintf(console.out, "%d]", reply.element[last]);
  std::fprintf(console.out, "\n\n");
}

}  // namespace

CycleOutcome RunRelayCycle(ComConduit& channel, DeviceLink& link, RelayState& state,
                           const Console& console) {
  if (!channel.GetData(state.request)) {
    std::fprintf(console.err, "GetData() failed.\n");
    return CycleOutcome::Abort;
  }
  PrintRequest(state, console);

  const std::uint16_t command = state.request.element[0];
  // Only requests the device answers go on the line; the result of the
  // write is not looked at, the answer is read all the same.
  if (command == ShortReplyCommand || command == LongReplyCommand) link.WritePackage(state.request);
  if (link.ReadReply(command, state.reply)) {
    PrintReply(state, console);
  } else {
    std::fprintf(console.out,
                 "Data in Shared memory will not be written to the LCD buffer \nbecause the data "
                 "package is not correct!!! \n\n");
  }
  ++state.iteration;

  if (!channel.SetData(state.reply)) {
    std::fprintf(console.err, "SetData() failed.\n");
    return CycleOutcome::Abort;
  }
  if (!channel.CauseEvent(ServerReadyEvent)) {
    std::fprintf(console.err, "CauseEvent() failed.\n");
    return CycleOutcome::Stop;
  }
  return CycleOutcome::Done;
}
