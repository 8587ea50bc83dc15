// The server's claim on Win32: a mutex that the kernel gives up, abandoned,
// when its holder ends.
#include "platform/claims.h"

#include <windows.h>

#include <cstddef>

#include "platform/win32/kernel_objects.h"

namespace platform {
namespace {

using kernel::DefaultAttributes;
using kernel::NotFoundOrFailed;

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

}  // namespace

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

}  // namespace platform
