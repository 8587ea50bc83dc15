// The C library names of older_glibc.h's functions, defined in vantrix.mexa64
// itself: its own code and the static C++ runtime call these, and the link
// takes a definition of the module over a symbol of libc.so.6 (whose current
// versions are newer than GLIBC_2.17). They stay hidden, as everything but
// mexFunction (mexa64.map): MATLAB's calls never reach them.
//
// A libc call that the release suite finds newer than the bound gets a
// definition here, on the system call or on what GLIBC_2.17 has.
#undef _FILE_OFFSET_BITS  // fstat, fcntl and their ...64 twins are one here
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <sys/stat.h>

#include "platform/posix/older_glibc.h"

namespace older = platform::older_glibc;

extern "C" {

// GLIBC_2.33: before, these were inline calls of __fxstat and friends.
int fstat(int fd, struct stat* info) { return older::FileStatus(fd, info); }
int fstat64(int fd, struct stat64* info) {
  return older::FileStatus(fd, reinterpret_cast<struct stat*>(info));
}
int stat(const char* path, struct stat* info) { return older::PathStatus(path, info); }
int stat64(const char* path, struct stat64* info) {
  return older::PathStatus(path, reinterpret_cast<struct stat*>(info));
}
int lstat(const char* path, struct stat* info) { return older::LinkStatus(path, info); }
int lstat64(const char* path, struct stat64* info) {
  return older::LinkStatus(path, reinterpret_cast<struct stat*>(info));
}
int fstatat(int directory, const char* path, struct stat* info, int flags) {
  return older::StatusAt(directory, path, info, flags);
}
int fstatat64(int directory, const char* path, struct stat64* info, int flags) {
  return older::StatusAt(directory, path, reinterpret_cast<struct stat*>(info), flags);
}

// GLIBC_2.28, what large-file builds call for fcntl.
int fcntl64(int fd, int command, ...) {
  va_list arguments;
  va_start(arguments, command);
  const unsigned long argument = va_arg(arguments, unsigned long);
  va_end(arguments);
  return older::FileControl(fd, command, argument);
}

// GLIBC_2.32: the runtime skips atomic counts when this says no other thread
// runs. Ours never says so, which is always safe.
char __libc_single_threaded = 0;

// GLIBC_2.34 (before, libpthread's).
int pthread_once(pthread_once_t* control, void (*init)()) {
  return older::RunOnce(control, init);
}

// GLIBC_2.34: the runtime takes only this function's address, to tell that
// threads may run (MATLAB's always do). No code in the module creates a key:
// it would call pthread_key_create, which the symbol check would show.
int __pthread_key_create(pthread_key_t*, void (*)(void*)) { return ENOSYS; }

// GLIBC_2.35: the unwinder's way to the exception tables of an address.
int _dl_find_object(void* address, struct dl_find_object* result) {
  return older::FindObject(address, result);
}

// GLIBC_2.25 and GLIBC_2.36: std::random_device's sources.
int getentropy(void* buffer, size_t length) { return older::Entropy(buffer, length); }
uint32_t arc4random() { return older::RandomWord(); }

}  // extern "C"
