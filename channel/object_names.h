// The channel's key and the names formed from it.
#pragma once

#include <cstdint>

// Four values from which the object names are formed.
struct ChannelKey {
  std::uint16_t value[4];
};

constexpr ChannelKey kChannelKey = {{3, 1, 4, 6}};

// Letter 'A' names the mapping; 'B'.. the semaphores in slot order.
constexpr char kMappingLetter = 'A';
constexpr int kObjectNameSize = 6;  // five characters and a NUL

// Forms "<letter>" + one character per key value ('0' + low 8 bits, in 8 bits).
void FormObjectName(const ChannelKey& key, char letter, char (&name)[kObjectNameSize]);
