// Win32 named objects: paging-file mappings and named semaphores, whose
// takes and releases are written down for the server (taker_records.h).
#include "platform/named_objects.h"

#include <windows.h>

#include <cstddef>

#include "platform/win32/taker_area.h"
#include "platform/win32/taker_records.h"

namespace platform {
namespace {

// Default security, handles not inheritable: used for every creation.
SECURITY_ATTRIBUTES DefaultAttributes() {
  SECURITY_ATTRIBUTES attributes;
  attributes.nLength = sizeof(attributes);
  attributes.lpSecurityDescriptor = nullptr;
  attributes.bInheritHandle = FALSE;
  return attributes;
}

// STANDARD_RIGHTS_REQUIRED | SYNCHRONIZE | SEMAPHORE_MODIFY_STATE
constexpr DWORD kSemaphoreOpenAccess = 0x1F0002;

// The claim is a mutex of the servers' own, named after the object so that
// it is none of the channel's names; clients never open it.
constexpr char kClaimSuffix[] = ".server";
constexpr int kClaimNameBuffer = 64;

bool ClaimName(const char* name, char (&claimName)[kClaimNameBuffer]) {
  int length = 0;
  while (name[length]) {
    if (length >= kClaimNameBuffer - static_cast<int>(sizeof(kClaimSuffix))) return false;
    claimName[length] = name[length];
    ++length;
  }
  for (std::size_t i = 0; i < sizeof(kClaimSuffix); ++i) claimName[length + i] = kClaimSuffix[i];
  return true;
}

// A mutex is taken again, counting up, by the thread that holds it: a claim
// this process holds already is refused as another process's is.
struct HeldClaim {
  char name[kClaimNameBuffer];
  HANDLE mutex;
};
constexpr int kHeldClaims = 8;
HeldClaim heldClaims[kHeldClaims] = {};

bool SameName(const char* a, const char* b) {
  for (; *a && *a == *b; ++a, ++b) {
  }
  return *a == *b;
}

bool HeldHere(const char* claimName) {
  for (const HeldClaim& claim : heldClaims) {
    if (claim.mutex && SameName(claim.name, claimName)) return true;
  }
  return false;
}

void Remember(const char* claimName, HANDLE mutex) {
  for (HeldClaim& claim : heldClaims) {
    if (claim.mutex) continue;
    int i = 0;
    for (; claimName[i]; ++i) claim.name[i] = claimName[i];
    claim.name[i] = '\0';
    claim.mutex = mutex;
    return;
  }
}

void Forget(HANDLE mutex) {
  for (HeldClaim& claim : heldClaims) {
    if (claim.mutex == mutex) claim = HeldClaim();
  }
}

ObjectResult NotFoundOrFailed() {
  DWORD error = GetLastError();
  return (error == ERROR_FILE_NOT_FOUND) ? ObjectResult::NotFound : ObjectResult::Failed;
}

}  // namespace

// An object goes with its last handle, a killed process's too.
bool ObjectsOutliveAKilledCreator() { return false; }

ObjectResult CreateSharedMemory(const char* name, std::uint32_t size, ObjectHandle* mapping) {
  SECURITY_ATTRIBUTES attributes = DefaultAttributes();
  HANDLE handle =
      CreateFileMappingA(INVALID_HANDLE_VALUE, &attributes, PAGE_READWRITE, 0, size, name);
  *mapping = handle;
  return handle ? ObjectResult::Ok : ObjectResult::Failed;
}

ObjectResult OpenSharedMemory(const char* name, ObjectHandle* mapping) {
  HANDLE handle = OpenFileMappingA(FILE_MAP_WRITE, FALSE, name);
  *mapping = handle;
  return handle ? ObjectResult::Ok : NotFoundOrFailed();
}

ObjectResult MapSharedMemory(ObjectHandle mapping, std::uint32_t /*size*/, void** view) {
  void* address = MapViewOfFile(static_cast<HANDLE>(mapping), FILE_MAP_WRITE, 0, 0, 0);
  *view = address;
  return address ? ObjectResult::Ok : ObjectResult::Failed;
}

ObjectResult UnmapSharedMemory(void* view, std::uint32_t /*size*/) {
  return UnmapViewOfFile(view) ? ObjectResult::Ok : ObjectResult::Failed;
}

ObjectResult CloseSharedMemory(ObjectHandle mapping) {
  return CloseHandle(static_cast<HANDLE>(mapping)) ? ObjectResult::Ok : ObjectResult::Failed;
}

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

// Taken with no wait: WAIT_ABANDONED means its last holder ended without
// letting go (it was killed), and the claim is ours. Held until the process
// ends; the handle is never inherited.
ObjectResult ClaimObject(const char* name, ObjectHandle* claim) {
  *claim = nullptr;
  char claimName[kClaimNameBuffer];
  if (!ClaimName(name, claimName)) return ObjectResult::Failed;
  if (HeldHere(claimName)) return ObjectResult::Busy;
  SECURITY_ATTRIBUTES attributes = DefaultAttributes();
  HANDLE mutex = CreateMutexA(&attributes, FALSE, claimName);
  if (!mutex) return ObjectResult::Failed;
  switch (WaitForSingleObject(mutex, 0)) {
    case WAIT_OBJECT_0:
    case WAIT_ABANDONED:
      Remember(claimName, mutex);
      *claim = mutex;
      return ObjectResult::Ok;
    case WAIT_TIMEOUT:
      CloseHandle(mutex);
      return ObjectResult::Busy;
    default:
      CloseHandle(mutex);
      return ObjectResult::Failed;
  }
}

ObjectResult LetGoOfClaim(ObjectHandle claim) {
  Forget(static_cast<HANDLE>(claim));
  const BOOL released = ReleaseMutex(static_cast<HANDLE>(claim));
  const BOOL closed = CloseHandle(static_cast<HANDLE>(claim));
  return (released && closed) ? ObjectResult::Ok : ObjectResult::Failed;
}

// Only servers hold the mutex, and each for its whole run: while it exists,
// a server holds it (or, for an instant, another one is taking it over).
// A look that took it would make a server starting at the same moment
// believe the channel taken, so it only opens and closes.
ObjectResult LookForClaim(const char* name) {
  char claimName[kClaimNameBuffer];
  if (!ClaimName(name, claimName)) return ObjectResult::Failed;
  HANDLE mutex = OpenMutexA(SYNCHRONIZE, FALSE, claimName);
  if (!mutex) return NotFoundOrFailed();
  CloseHandle(mutex);
  return ObjectResult::Ok;
}

ObjectResult LookForClaimOn(ObjectHandle /*mapping*/) { return ObjectResult::Ok; }

void RetireObjectName(const char* /*name*/) {
  // The kernel drops a name with the last handle to its object.
}

// A look at a Win32 semaphore is a call into the kernel (under Wine, into
// its server): no spin; and a nap would end on the timer's tick: no naps.
ObjectResult WaitNamedSemaphoreSpinning(ObjectHandle semaphore, std::uint32_t timeoutMs,
                                        std::uint32_t /*spinUs*/, std::uint32_t /*wakefulUs*/) {
  return WaitNamedSemaphore(semaphore, timeoutMs);
}

bool ObjectFilePath(const char* /*name*/, char* /*path*/, std::size_t /*size*/) { return false; }
bool ObjectFileIsOwn(const char* /*name*/) { return false; }

// One namespace: the names are those of every release.
bool PlaceUsable(ObjectPlace place) { return place == ObjectPlace::Shared; }

bool PlaceName(ObjectPlace /*place*/, const char* name, char (&placed)[kPlacedNameSize]) {
  std::size_t at = 0;
  for (; name[at] != '\0'; ++at) {
    if (at + 1 >= kPlacedNameSize) return false;
    placed[at] = name[at];
  }
  placed[at] = '\0';
  return true;
}

bool PlaceFolder(ObjectPlace /*place*/, char* /*folder*/, std::size_t /*size*/) { return false; }

}  // namespace platform
