// Win32 shared memory: paging-file mappings in the session's namespace.
#include "platform/shared_memory.h"

#include <windows.h>

#include "platform/win32/kernel_objects.h"

namespace platform {
namespace {

using kernel::DefaultAttributes;
using kernel::NotFoundOrFailed;

}  // namespace

// An object goes with its last handle, a killed process's too.
bool ObjectsOutliveAKilledCreator() { return false; }

ObjectResult CreateSharedMemory(const char* name, std::uint32_t size, ObjectHandle* mapping) {
  SECURITY_ATTRIBUTES attributes = DefaultAttributes();
  // Backed by the paging file, a new object starts zero-filled. Where the name already exists,
  // Windows returns a handle to that object at its existing size, and this also reports Ok. A size
  // of 0 fails.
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
  // Offset 0 and length 0 map the whole object, so the caller's size is not needed; FILE_MAP_WRITE
  // grants reading too.
  void* address = MapViewOfFile(static_cast<HANDLE>(mapping), FILE_MAP_WRITE, 0, 0, 0);
  *view = address;
  return address ? ObjectResult::Ok : ObjectResult::Failed;
}

ObjectResult UnmapSharedMemory(void* view, std::uint32_t /*size*/) {
  // Windows finds the region by its base address, so `view` must be exactly what MapSharedMemory
  // stored.
  return UnmapViewOfFile(view) ? ObjectResult::Ok : ObjectResult::Failed;
}

ObjectResult CloseSharedMemory(ObjectHandle mapping) {
  // A view still mapped keeps the object alive after this, so unmapping and closing may come in
  // either order.
  return CloseHandle(static_cast<HANDLE>(mapping)) ? ObjectResult::Ok : ObjectResult::Failed;
}

}  // namespace platform
