// Win32 named objects: paging-file mappings and named semaphores.
#include "platform/named_objects.h"

#include <windows.h>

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

ObjectResult NotFoundOrFailed() {
  DWORD error = GetLastError();
  return (error == ERROR_FILE_NOT_FOUND) ? ObjectResult::NotFound : ObjectResult::Failed;
}

}  // namespace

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
  return handle ? ObjectResult::Ok : ObjectResult::Failed;
}

ObjectResult OpenNamedSemaphore(const char* name, ObjectHandle* semaphore) {
  HANDLE handle = OpenSemaphoreA(kSemaphoreOpenAccess, FALSE, name);
  *semaphore = handle;
  return handle ? ObjectResult::Ok : NotFoundOrFailed();
}

ObjectResult ReleaseNamedSemaphore(ObjectHandle semaphore) {
  if (ReleaseSemaphore(static_cast<HANDLE>(semaphore), 1, nullptr)) return ObjectResult::Ok;
  return (GetLastError() == ERROR_TOO_MANY_POSTS) ? ObjectResult::AtMaximum
                                                  : ObjectResult::Failed;
}

ObjectResult WaitNamedSemaphore(ObjectHandle semaphore, std::uint32_t timeoutMs) {
  DWORD limit = (timeoutMs == kWaitForever) ? INFINITE : timeoutMs;
  switch (WaitForSingleObject(static_cast<HANDLE>(semaphore), limit)) {
    case WAIT_OBJECT_0:
      return ObjectResult::Ok;
    case WAIT_TIMEOUT:
      return ObjectResult::TimedOut;
    default:
      return ObjectResult::Failed;
  }
}

ObjectResult CloseNamedSemaphore(ObjectHandle semaphore) {
  return CloseHandle(static_cast<HANDLE>(semaphore)) ? ObjectResult::Ok : ObjectResult::Failed;
}

void RetireObjectName(const char* /*name*/) {
  // The kernel drops a name with the last handle to its object.
}

}  // namespace platform
