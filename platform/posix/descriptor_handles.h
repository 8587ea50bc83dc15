// The handle of a POSIX named object that is a descriptor of its file
// (shared memory of its creator, a claim): the descriptor plus one, so that
// descriptor 0 is no null handle. Used by platform/posix/ alone.
#pragma once

#include <cstdint>

#include "platform/object_handle.h"

namespace platform {
namespace descriptors {

inline int FdOf(ObjectHandle handle) {
  return static_cast<int>(reinterpret_cast<std::intptr_t>(handle) - 1);
}

inline ObjectHandle HandleOf(int fd) {
  return reinterpret_cast<ObjectHandle>(static_cast<std::intptr_t>(fd) + 1);
}

}  // namespace descriptors
}  // namespace platform
