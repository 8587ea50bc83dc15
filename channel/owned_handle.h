// A handle of a named object that closes itself: as wide as the handle it
// holds, and a null one closes nothing (no system call).
#pragma once

#include "platform/claims.h"
#include "platform/named_semaphores.h"
#include "platform/object_handle.h"
#include "platform/shared_memory.h"

template <platform::ObjectResult (*CloseObject)(platform::ObjectHandle)>
class OwnedHandle {
 public:
  OwnedHandle() = default;
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;
  ~OwnedHandle() { Close(); }

  platform::ObjectHandle get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }
  // Where a create or an open writes the handle.
  platform::ObjectHandle* Receive() { return &handle_; }
  // After a create or an open that failed: whatever it wrote is no handle.
  void Forget() { handle_ = nullptr; }
  // True when nothing was held or the close succeeded; null after it either way.
  bool Close() {
    if (!handle_) return true;
    const bool closed = CloseObject(handle_) == platform::ObjectResult::Ok;
    handle_ = nullptr;
    return closed;
  }

 private:
  platform::ObjectHandle handle_ = nullptr;
};

using OwnedMapping = OwnedHandle<platform::CloseSharedMemory>;
using OwnedSemaphore = OwnedHandle<platform::CloseNamedSemaphore>;
using OwnedClaim = OwnedHandle<platform::LetGoOfClaim>;
static_assert(sizeof(OwnedMapping) == sizeof(platform::ObjectHandle), "a handle's width");
static_assert(sizeof(OwnedSemaphore) == sizeof(platform::ObjectHandle), "a handle's width");
