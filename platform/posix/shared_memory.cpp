// POSIX shared memory on Linux. Shared memory is a file (object_files.h: in
// the user's runtime folder, or in /dev/shm), created with mode 0600 and
// only used when it belongs to this user and no one else may open it. An
// opener keeps its mappings from one open to the next while each name still
// names the same object (kept_mappings.h); creators map their own.
#include "platform/shared_memory.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "platform/posix/descriptor_handles.h"
#include "platform/posix/kept_mappings.h"
#include "platform/posix/object_files.h"

namespace platform {
namespace {

using descriptors::FdOf;
using descriptors::HandleOf;

std::int64_t ObjectSize(int fd) {
  struct stat info;
  if (fstat(fd, &info) != 0) return -1;
  return static_cast<std::int64_t>(info.st_size);
}

}  // namespace

// A name in /dev/shm stays until it is removed.
bool ObjectsOutliveAKilledCreator() { return true; }

ObjectResult CreateSharedMemory(const char* name, std::uint32_t size, ObjectHandle* mapping) {
  *mapping = nullptr;
  int fd = -1;
  bool created = false;
  ObjectResult result = files::CreateOrOpen(name, size, &fd, &created);
  if (result == ObjectResult::Ok) *mapping = HandleOf(fd);
  return result;
}

// An opener's handle is a kept view where it can be (kept_mappings.h), an
// fd otherwise, as every creator's is.
ObjectResult OpenSharedMemory(const char* name, ObjectHandle* mapping) {
  *mapping = nullptr;
  void* view = nullptr;
  std::size_t length = 0;
  int fd = -1;
  // Any size will do for opening; the mapping checks that the block fits.
  ObjectResult result = kept::OpenForKeeping(name, 1, true, &view, &length, &fd);
  if (result == ObjectResult::Ok) *mapping = view ? view : HandleOf(fd);
  return result;
}

ObjectResult MapSharedMemory(ObjectHandle mapping, std::uint32_t size, void** view) {
  *view = nullptr;
  if (const std::size_t keptLength = kept::LengthOf(mapping)) {
    if (keptLength < size) return ObjectResult::Failed;
    *view = mapping;
    return ObjectResult::Ok;
  }
  int fd = FdOf(mapping);
  // Touching pages past the object's end would raise SIGBUS.
  if (ObjectSize(fd) < size) return ObjectResult::Failed;
  void* address = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (address == MAP_FAILED) return ObjectResult::Failed;
  *view = address;
  return ObjectResult::Ok;
}

// A kept view stays mapped for the next open; its handle is released below.
ObjectResult UnmapSharedMemory(void* view, std::uint32_t size) {
  if (kept::LengthOf(view) != 0) return ObjectResult::Ok;
  return munmap(view, size) == 0 ? ObjectResult::Ok : ObjectResult::Failed;
}

ObjectResult CloseSharedMemory(ObjectHandle mapping) {
  if (kept::Release(mapping)) return ObjectResult::Ok;
  return close(FdOf(mapping)) == 0 ? ObjectResult::Ok : ObjectResult::Failed;
}

}  // namespace platform
