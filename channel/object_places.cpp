// The names of a channel's objects in each place, kept for the process, and
// where the channel was last found.
#include "channel/object_places.h"

#include <cstring>
#include <mutex>

#include "platform/object_names.h"

using platform::ObjectPlace;

namespace places {
namespace {

// Compares all four 16-bit values, though the names use only the low 8 bits of each: keys that
// form the same names still get entries of their own.
bool SameKey(const ChannelKey& a, const ChannelKey& b) {
  for (int i = 0; i < 4; ++i) {
    if (a.value[i] != b.value[i]) return false;
  }
  return true;
}

// A few channels of a few places: a process opens one or two channels.
class Table {
 public:
  // Looks for the entry first and forms the twelve names only on a miss, all under the lock, so
  // two threads never fill one slot together.
  bool NamesIn(const ChannelKey& key, ObjectPlace place, Names* names) {
    std::lock_guard<std::mutex> hold(mutex_);
    Entry* entry = Find(key, place);
    if (!entry) {
      entry = &entries_[next_];
      // The slots are refilled in turn: the seventh key and place pair replaces the first.
      next_ = (next_ + 1) % kEntries;
      // Stays unused until all names are formed; after a failure midway, Find must not match a
      // slot whose names are half replaced.
      entry->used = false;
      for (int object = 0; object < kChannelObjects; ++object) {
        char name[kObjectNameSize];
        FormObjectName(key, static_cast<char>(kMappingLetter + object), name);
        if (!platform::PlaceName(place, name, entry->names.of[object])) return false;
      }
      entry->key = key;
      entry->place = place;
      entry->used = true;
    }
    // Copied while the lock is held: a pointer into the table could see its slot refilled by
    // another thread.
    std::memcpy(names, &entry->names, sizeof(Names));
    return true;
  }

  bool LastFound(const ChannelKey& key, ObjectPlace* place) {
    std::lock_guard<std::mutex> hold(mutex_);
    for (const Found& found : found_) {
      if (found.used && SameKey(found.key, key)) {
        *place = found.place;
        return true;
      }
    }
    return false;
  }

  void NoteFound(const ChannelKey& key, ObjectPlace place) {
    std::lock_guard<std::mutex> hold(mutex_);
    Found* slot = &found_[nextFound_];
    for (Found& found : found_) {
      if (found.used && SameKey(found.key, key)) slot = &found;
    }
    // The turn moves on whenever its own slot is written, for a new key or a known one, so the
    // latest find is not the next to be replaced.
    if (slot == &found_[nextFound_]) nextFound_ = (nextFound_ + 1) % kEntries;
    slot->key = key;
    slot->place = place;
    slot->used = true;
  }

 private:
  static constexpr int kEntries = 6;
  struct Entry {
    bool used = false;
    ChannelKey key = {{0, 0, 0, 0}};
    ObjectPlace place = ObjectPlace::Shared;
    Names names = {};
  };
  struct Found {
    bool used = false;
    ChannelKey key = {{0, 0, 0, 0}};
    ObjectPlace place = ObjectPlace::Shared;
  };

  Entry* Find(const ChannelKey& key, ObjectPlace place) {
    for (Entry& entry : entries_) {
      if (entry.used && entry.place == place && SameKey(entry.key, key)) return &entry;
    }
    return nullptr;
  }

  // Guards both tables and their turn indexes.
  std::mutex mutex_;
  Entry entries_[kEntries];
  int next_ = 0;
  Found found_[kEntries];
  int nextFound_ = 0;
};

Table table;

}  // namespace

bool NamesIn(const ChannelKey& key, ObjectPlace place, Names* names) {
  return table.NamesIn(key, place, names);
}

ObjectPlace ServerPlace() {
  return platform::PlaceUsable(ObjectPlace::Own) ? ObjectPlace::Own : ObjectPlace::Shared;
}

void SessionPlaces(ObjectPlace (&order)[kMostPlaces], int* count) {
  *count = 0;
  if (platform::PlaceUsable(ObjectPlace::Own)) order[(*count)++] = ObjectPlace::Own;
  // The shared place is always added, and last, so the count is 1 or 2 and fits the array.
  order[(*count)++] = ObjectPlace::Shared;
}

ObjectPlace LastFound(const ChannelKey& key) {
  ObjectPlace place = ObjectPlace::Shared;
  // The fallback is not recorded: until NoteFound is called for the key, each call asks for the
  // server's place anew.
  return table.LastFound(key, &place) ? place : ServerPlace();
}

void NoteFound(const ChannelKey& key, ObjectPlace place) { table.NoteFound(key, place); }

}  // namespace places
