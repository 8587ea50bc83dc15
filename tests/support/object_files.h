// Where a channel object lives as a file, for tests that look at it from
// outside the channel ("/dev/shm/A3146.<uid>" on Linux, "" on Win32).
#pragma once

#include <string>

#include "platform/object_files.h"

namespace testsupport {

inline std::string ObjectFile(const char* name) {
  char path[128];
  return platform::ObjectFilePath(name, path, sizeof(path)) ? std::string(path) : std::string();
}

inline std::string ObjectFile(const std::string& name) { return ObjectFile(name.c_str()); }

}  // namespace testsupport
