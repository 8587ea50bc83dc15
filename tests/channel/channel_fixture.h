// Shared helpers of the channel suites: keys of their own (so that the suites
// never meet a real server), raw access to the semaphores, and packages.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>

#include "channel/conduit.h"
#include "platform/named_semaphores.h"
#include "platform/object_names.h"

namespace channeltest {

// A key no other test run uses. Each value gives a digit or a capital
// letter, so that names hold no path separator and differ even where a
// platform compares names without case.
inline ChannelKey UniqueKey(unsigned seed) {
  static unsigned counter = 0;
  static const std::uint16_t kAlphabet[] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  17, 18,
                                            19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30,
                                            31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42};
  unsigned v = seed * 131u + (++counter) * 7919u;
  ChannelKey key;
  for (int i = 0; i < 4; ++i) {
    key.value[i] = kAlphabet[v % 36];
    v /= 36;
  }
  return key;
}

// Opens semaphore slot (0 lock, 1 spare, 2 ready, 3 request) directly.
inline platform::ObjectHandle OpenSlot(const ChannelKey& key, int slot) {
  char name[kObjectNameSize];
  FormObjectName(key, static_cast<char>('B' + slot), name);
  platform::ObjectHandle handle = nullptr;
  if (platform::OpenNamedSemaphore(name, &handle) != platform::ObjectResult::Ok) return nullptr;
  return handle;
}

// Count of a semaphore of maximum 1, read by taking and giving back.
inline int SlotCount(const ChannelKey& key, int slot) {
  platform::ObjectHandle h = OpenSlot(key, slot);
  if (!h) return -1;
  int count = 0;
  if (platform::WaitNamedSemaphore(h, 0) == platform::ObjectResult::Ok) {
    count = 1;
    platform::ReleaseNamedSemaphore(h);
  }
  platform::CloseNamedSemaphore(h);
  return count;
}

inline void RetireAll(const ChannelKey& key) {
  char name[kObjectNameSize];
  for (char letter = 'A'; letter <= 'F'; ++letter) {
    FormObjectName(key, letter, name);
    platform::RetireObjectName(name);
  }
}

inline DataPackage Package(std::initializer_list<std::uint16_t> elements) {
  DataPackage p;
  std::memset(&p, 0xEE, sizeof(p));  // a fill that no copy writes by accident
  int i = 0;
  for (std::uint16_t e : elements) p.element[i++] = e;
  return p;
}

// A valid request of `length` payload elements: 18, L, 1..L, checksum.
inline DataPackage LongRequest(int length) {
  DataPackage p;
  std::memset(&p, 0xEE, sizeof(p));
  p.element[0] = LongReplyCommand;
  p.element[1] = static_cast<std::uint16_t>(length);
  for (int i = 0; i < length; ++i) p.element[2 + i] = static_cast<std::uint16_t>((i * 37 + 5) & 0xFF);
  p.element[length + 2] = RequestChecksum(p.element, length + 3);
  return p;
}

inline std::string KeyArgument(const ChannelKey& key) {
  char text[32];
  std::snprintf(text, sizeof(text), "%u,%u,%u,%u", key.value[0], key.value[1], key.value[2],
                key.value[3]);
  return text;
}

inline ChannelKey ParseKey(const char* text) {
  ChannelKey key{{0, 0, 0, 0}};
  unsigned v[4] = {0, 0, 0, 0};
  std::sscanf(text, "%u,%u,%u,%u", &v[0], &v[1], &v[2], &v[3]);
  for (int i = 0; i < 4; ++i) key.value[i] = static_cast<std::uint16_t>(v[i]);
  return key;
}

}  // namespace channeltest
