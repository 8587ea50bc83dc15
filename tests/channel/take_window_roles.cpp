// The take-window roles: each records that it wants the semaphore, as every
// take of a client of this release does, and takes it with the system's own
// wait, so that it stands where a take is made and not yet on record.
#include "take_window_roles.h"

#include <windows.h>

#include <cstdlib>
#include <cstring>

#include "channel_fixture.h"
#include "child_process.h"
#include "child_roles.h"
#include "platform/win32/taker_records.h"

namespace channeltest {
namespace {

// Wants and takes `semaphore` without the record of the take; true once
// taken within waitMs.
bool TakeUnrecorded(platform::ObjectHandle semaphore, DWORD waitMs) {
  HANDLE handle = static_cast<HANDLE>(semaphore);
  platform::takers::NoteWanting(handle);
  return WaitForSingleObject(handle, waitMs) == WAIT_OBJECT_0;
}

// Ends at once, holding what it holds: no close, no let-go of its token.
[[noreturn]] void EndHere(int code) {
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(code));
  for (;;) Sleep(1000);
}

// die-inside-take: takes the count and is ended right after the kernel's take.
[[noreturn]] void DieInsideTake(platform::ObjectHandle semaphore) {
  EndHere(TakeUnrecorded(semaphore, 10000) ? kChildOk : kChildNotReady);
}

// die-unrecorded: takes the count with no record at all, as a classic
// program does, and ends holding it.
[[noreturn]] void DieUnrecorded(platform::ObjectHandle semaphore) {
  EndHere(WaitForSingleObject(static_cast<HANDLE>(semaphore), 10000) == WAIT_OBJECT_0
              ? kChildOk
              : kChildNotReady);
}

// stall-inside-take: takes the count, marks the block, and stays there, as
// a process stopped right after the kernel's take.
int StallInsideTake(ComConduit& client, platform::ObjectHandle semaphore) {
  if (!TakeUnrecorded(semaphore, 10000)) return kChildNotReady;
  client.GetBlock()->SetReplyNumber(kHoldingMark);
  for (;;) Sleep(1000);
}

// wait-to-be-killed: marks the block and waits for a count that another
// holds, until the test kills it inside its wait.
int WaitToBeKilled(ComConduit& client, platform::ObjectHandle semaphore) {
  client.GetBlock()->SetReplyNumber(kHoldingMark);
  TakeUnrecorded(semaphore, INFINITE);
  return kChildStepFailed;
}

// keep-taking: tries to take the count in waits of 5 ms, as sessions in a
// loop do, for up to `ms`; kChildOk once it took it (and gave it back). It
// sets the mark as it begins.
int KeepTaking(ComConduit& client, platform::ObjectHandle semaphore, long long ms) {
  client.GetBlock()->SetReplyNumber(kHoldingMark);
  const std::int64_t until = testsupport::MonotonicMs() + ms;
  while (testsupport::MonotonicMs() < until) {
    if (platform::WaitNamedSemaphore(semaphore, 5) == platform::ObjectResult::Ok) {
      return platform::ReleaseNamedSemaphore(semaphore) == platform::ObjectResult::Ok
                 ? kChildOk
                 : kChildStepFailed;
    }
  }
  return kChildNotReady;
}

}  // namespace

int RunTakeWindowRole(int argc, char** argv) {
  if (argc < 5) return kChildUsage;
  const char* role = argv[2];
  const ChannelKey key = ParseKey(argv[3]);
  const int slot = std::atoi(argv[4]);
  const long long ms = argc > 5 ? std::atoll(argv[5]) : 0;
  const bool known = std::strcmp(role, "die-inside-take") == 0 ||
                     std::strcmp(role, "die-unrecorded") == 0 ||
                     std::strcmp(role, "stall-inside-take") == 0 ||
                     std::strcmp(role, "wait-to-be-killed") == 0 ||
                     std::strcmp(role, "keep-taking") == 0;
  if (!known) return kChildUsage;
  ComConduit client;
  if (!client.StartClient(key)) return kChildStartFailed;
  platform::ObjectHandle semaphore = OpenSlot(key, slot);
  if (!semaphore) return kChildStepFailed;
  if (std::strcmp(role, "die-inside-take") == 0) DieInsideTake(semaphore);
  if (std::strcmp(role, "die-unrecorded") == 0) DieUnrecorded(semaphore);
  if (std::strcmp(role, "stall-inside-take") == 0) return StallInsideTake(client, semaphore);
  if (std::strcmp(role, "wait-to-be-killed") == 0) return WaitToBeKilled(client, semaphore);
  const int result = KeepTaking(client, semaphore, ms);
  platform::CloseNamedSemaphore(semaphore);
  return client.Shutdown() ? result : kChildStepFailed;
}

}  // namespace channeltest
