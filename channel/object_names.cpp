// The names of the channel's objects.
#include "channel/object_names.h"

void FormObjectName(const ChannelKey& key, char letter, char (&name)[kObjectNameSize]) {
  name[0] = letter;
  for (int i = 0; i < 4; ++i) {
    name[1 + i] = static_cast<char>(static_cast<std::uint8_t>('0' + (key.value[i] & 0xFFu)));
  }
  name[5] = '\0';
}
