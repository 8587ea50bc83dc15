// What vantrix.mexa64 does itself in place of C library calls that are newer
// than the oldest glibc it loads with (GLIBC_2.17). The calls come from our
// own code (fstat, lstat) and from the static C++ runtime linked into the
// module (pthread_once, _dl_find_object, getentropy, arc4random);
// older_glibc_symbols.cpp gives each of these functions its C library name
// inside the module, so that the link binds nothing to the newer versions.
#pragma once

#include <dlfcn.h>
#include <pthread.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/stat.h>

namespace platform {
namespace older_glibc {

// The stat family as system calls: on x86-64, struct stat is the kernel's.
int FileStatus(int fd, struct stat* info);
int PathStatus(const char* path, struct stat* info);
int LinkStatus(const char* path, struct stat* info);
int StatusAt(int directory, const char* path, struct stat* info, int flags);
// fcntl with one argument (or none), as the system call.
int FileControl(int fd, int command, unsigned long argument);
// pthread_once on its own futex; an init that throws leaves it to the next.
int RunOnce(pthread_once_t* control, void (*init)());
// _dl_find_object from dl_iterate_phdr: the mapping that holds `address`
// and its PT_GNU_EH_FRAME, which is what the unwinder reads; 0, or -1 when
// no object holds the address.
int FindObject(void* address, struct dl_find_object* result);
// getentropy and arc4random on the getrandom system call.
int Entropy(void* buffer, size_t length);
uint32_t RandomWord();

}  // namespace older_glibc
}  // namespace platform
