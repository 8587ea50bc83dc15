// What every call on a named kernel object takes and answers: the object's
// handle and the call's result. Types only, so no platform file implements
// this header; the objects themselves are shared_memory.h,
// named_semaphores.h, claims.h and taker_tokens.h, their names
// object_names.h.
#pragma once

#include <cstdint>

namespace platform {

// Opaque handle of one named object; nullptr means "none".
using ObjectHandle = void*;

constexpr std::uint32_t kWaitForever = 0xFFFFFFFFu;

enum class ObjectResult {
  Ok,
  NotFound,   // open-only: no object has that name
  AtMaximum,  // release: the semaphore already holds its maximum count
  TimedOut,   // wait: the time limit ran out, nothing consumed
  Busy,       // claim: another live process holds it
  NoSpace,    // create: the system has no room for the object
  NotOurs,    // the name is taken by something that is not our own object
  Failed,     // any other failure
};

}  // namespace platform
