// Win32 named semaphores, whose takes and releases are written down for the
// server (taker_records.h).
#include "platform/named_semaphores.h"

#include <windows.h>

#include <cstdint>

#include "platform/win32/kernel_objects.h"
#include "platform/win32/taker_area.h"
#include "platform/win32/taker_records.h"

namespace platform {
namespace {

using kernel::DefaultAttributes;
using kernel::NotFoundOrFailed;

// STANDARD_RIGHTS_REQUIRED | SYNCHRONIZE | SEMAPHORE_MODIFY_STATE
constexpr DWORD kSemaphoreOpenAccess = 0x1F0002;

}  // namespace

ObjectResult CreateNamedSemaphore(const char* name, std::int32_t initial, std::int32_t maximum,
                                  ObjectHandle* semaphore) {
  SECURITY_ATTRIBUTES attributes = DefaultAttributes();
  HANDLE handle = CreateSemaphoreA(&attributes, initial, maximum, name);
  *semaphore = handle;
  if (handle) takers::NoteOpened(handle, name);
  return handle ? ObjectResult::Ok : ObjectResult::Failed;
}

ObjectResult OpenNamedSemaphore(const char* name, ObjectHandle* semaphore) {
  HANDLE handle = OpenSemaphoreA(kSemaphoreOpenAccess, FALSE, name);
  *semaphore = handle;
  if (!handle) return NotFoundOrFailed();
  takers::NoteOpened(handle, name);
  return ObjectResult::Ok;
}

ObjectResult ReleaseNamedSemaphore(ObjectHandle semaphore) {
  const takers::Note note = takers::NoteReleasing(static_cast<HANDLE>(semaphore));
  const BOOL released = ReleaseSemaphore(static_cast<HANDLE>(semaphore), 1, nullptr);
  const DWORD error = GetLastError();
  takers::NoteReleased(note);
  if (released) return ObjectResult::Ok;
  return (error == ERROR_TOO_MANY_POSTS) ? ObjectResult::AtMaximum : ObjectResult::Failed;
}

// A token holder without a cell takes nothing until it has one: the time
// it waits for one is part of the wait's limit.
ObjectResult WaitNamedSemaphore(ObjectHandle semaphore, std::uint32_t timeoutMs) {
  const bool forever = timeoutMs == kWaitForever;
  std::uint64_t leftUs = 0;
  if (!takers::HoldACell(forever ? takers::kForeverUs : timeoutMs * std::uint64_t{1000}, nullptr, 0,
                         &leftUs)) {
    return ObjectResult::TimedOut;
  }
  DWORD limit = forever ? INFINITE : static_cast<DWORD>((leftUs + 999) / 1000);
  const takers::Note note = takers::NoteWanting(static_cast<HANDLE>(semaphore));
  const DWORD waited = WaitForSingleObject(static_cast<HANDLE>(semaphore), limit);
  takers::NoteWaited(note, waited == WAIT_OBJECT_0);
  switch (waited) {
    case WAIT_OBJECT_0:
      return ObjectResult::Ok;
    case WAIT_TIMEOUT:
      return ObjectResult::TimedOut;
    default:
      return ObjectResult::Failed;
  }
}

ObjectResult CloseNamedSemaphore(ObjectHandle semaphore) {
  takers::NoteClosed(static_cast<HANDLE>(semaphore));
  return CloseHandle(static_cast<HANDLE>(semaphore)) ? ObjectResult::Ok : ObjectResult::Failed;
}

// A look at a Win32 semaphore is a call into the kernel (under Wine, into
// its server): no spin; and a nap would end on the timer's tick: no naps.
ObjectResult WaitNamedSemaphoreSpinning(ObjectHandle semaphore, std::uint32_t timeoutMs,
                                        std::uint32_t /*spinUs*/, std::uint32_t /*wakefulUs*/) {
  return WaitNamedSemaphore(semaphore, timeoutMs);
}

}  // namespace platform
