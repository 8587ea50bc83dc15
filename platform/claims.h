// A claim on a name that one live process at a time can hold, for as long as
// it runs: the server's claim on its channel. The kernel lets go of it when
// the holder ends, however it ends, so a killed holder leaves nothing in the
// way of the next one. Clients never take it. One implementation per
// platform (posix/claims.cpp, win32/claims.cpp).
#pragma once

#include "platform/object_handle.h"

namespace platform {

// Takes the claim on the object `name` names (creating the object, empty,
// where there is none yet): Ok, Busy when another live process holds it, or
// Failed (as for another user's object).
ObjectResult ClaimObject(const char* name, ObjectHandle* claim);
ObjectResult LetGoOfClaim(ObjectHandle claim);
// Whether a live process holds the claim on `name`, taking nothing and
// creating nothing: Ok when one does, NotFound when none does (or no object
// has the name), Failed when it cannot be told.
ObjectResult LookForClaim(const char* name);
// The same look for the object that `mapping`, opened by OpenSharedMemory,
// refers to, as cheap as the open itself. Where objects go with their last
// handle and clients hold theirs for one call only (Win32), a mapping that
// opened is the creator's, alive: this is then always Ok.
ObjectResult LookForClaimOn(ObjectHandle mapping);

}  // namespace platform
