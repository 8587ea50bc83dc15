// The full-table roles: one process claims every cell left, as a crowd of
// sessions inside their calls would; the others are clients of this release
// beside it.
#include "taker_room_roles.h"

#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "channel_fixture.h"
#include "child_process.h"
#include "child_roles.h"
#include "platform/win32/taker_area.h"
#include "platform/word_wait.h"

namespace channeltest {
namespace {

using namespace platform::takers;

// fill-cells <tables>: claims every cell left of the first table (1) or of
// both (2) besides its own, marks the block, and stays until killed.
int FillCells(ComConduit& client, long long tables) {
  const HeldToken token = OwnToken();
  if (!token.area) return kChildStepFailed;
  while (ClaimCell(token.area->slots, token.area->cells, kCells) >= 0) {
  }
  if (tables == 2) {
    MoreTakers* more = MoreOfToken();
    if (!more) return kChildStepFailed;
    while (ClaimCell(token.area->slots, more->cells, kMoreCells) >= 0) {
    }
  }
  client.GetBlock()->SetReplyNumber(kHoldingMark);
  for (;;) Sleep(1000);
}

// take-lock-within <ms>: takes the lock within ms as every client does;
// holding it, marks the block and stays until killed; kChildNotReady when
// it was not had.
int TakeLockWithin(ComConduit& client, const ChannelKey& key, long long ms) {
  platform::ObjectHandle lock = OpenSlot(key, 0);
  if (!lock) return kChildStepFailed;
  const platform::ObjectResult taken =
      platform::WaitNamedSemaphore(lock, static_cast<std::uint32_t>(ms));
  if (taken == platform::ObjectResult::TimedOut) return kChildNotReady;
  if (taken != platform::ObjectResult::Ok) return kChildStepFailed;
  client.GetBlock()->SetReplyNumber(kHoldingMark);
  for (;;) Sleep(1000);
}

// await-mark-word <ms>: marks the block, then waits as a held poster does
// for the word of the awaited mark to change; kChildOk once it changed,
// kChildMismatch when ms passed first.
int AwaitMarkWord(ComConduit& client, long long ms) {
  const volatile std::uint32_t* word = client.Exchange().MarkWord();
  const std::uint32_t seen = *word;
  client.GetBlock()->SetReplyNumber(kHoldingMark);
  const std::int64_t end = testsupport::MonotonicMs() + ms;
  for (std::int64_t now = testsupport::MonotonicMs(); *word == seen && now < end;
       now = testsupport::MonotonicMs()) {
    platform::WaitWhileWordIs(word, seen, static_cast<std::uint32_t>((end - now) * 1000));
  }
  return *word != seen ? kChildOk : kChildMismatch;
}

}  // namespace

int RunTakerRoomRole(int argc, char** argv) {
  if (argc < 5) return kChildUsage;
  const char* role = argv[2];
  const ChannelKey key = ParseKey(argv[3]);
  const long long argument = std::atoll(argv[4]);
  const bool known = std::strcmp(role, "fill-cells") == 0 ||
                     std::strcmp(role, "take-lock-within") == 0 ||
                     std::strcmp(role, "await-mark-word") == 0;
  if (!known) return kChildUsage;
  ComConduit client;
  if (!client.StartClient(key)) return kChildStartFailed;
  if (std::strcmp(role, "fill-cells") == 0) return FillCells(client, argument);
  if (std::strcmp(role, "take-lock-within") == 0) return TakeLockWithin(client, key, argument);
  const int result = AwaitMarkWord(client, argument);
  return client.Shutdown() ? result : kChildStepFailed;
}

}  // namespace channeltest
