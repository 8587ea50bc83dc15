// The second takers' table's object on Win32 (taker_area.h): made by the
// channel's creator beside the session object and held for its run, so
// that the cells and records in it last as long as the channel; mapped by
// a process whose token needs it. An object goes with its last handle: a
// process whose cell is in it holds it open, so a server that takes the
// channel over finds the records of the sessions that live.
#include "platform/taker_room.h"

#include <windows.h>

#include <cstdio>
#include <cstring>

#include "platform/win32/taker_area.h"

namespace platform {
namespace {

using namespace takers;

constexpr int kRoomNameSize = 80;

bool FormRoomName(const char* objectName, char (&name)[kRoomNameSize]) {
  const int length = std::snprintf(name, sizeof(name), "%s.more", objectName);
  return length > 0 && length < kRoomNameSize;
}

// The rooms this process made as a channel's creator (the suites serve
// several channels from one process).
struct MadeRoom {
  char objectName[64];
  HANDLE mapping;
};
constexpr int kMadeRooms = 16;
MadeRoom made[kMadeRooms] = {};

}  // namespace

namespace takers {

MoreTakers* MapMore(const char* objectName, HANDLE* mapping) {
  *mapping = nullptr;
  char name[kRoomNameSize];
  if (!FormRoomName(objectName, name)) return nullptr;
  HANDLE handle = OpenFileMappingA(FILE_MAP_WRITE, FALSE, name);
  if (!handle) return nullptr;
  void* view = MapViewOfFile(handle, FILE_MAP_WRITE, 0, 0, 0);
  MEMORY_BASIC_INFORMATION region;
  if (!view || VirtualQuery(view, &region, sizeof(region)) != sizeof(region) ||
      region.RegionSize < sizeof(MoreTakers)) {
    if (view) UnmapViewOfFile(view);
    CloseHandle(handle);
    return nullptr;
  }
  *mapping = handle;
  return static_cast<MoreTakers*>(view);
}

void UnmapMore(MoreTakers* table, HANDLE mapping) {
  if (table) UnmapViewOfFile(table);
  if (mapping) CloseHandle(mapping);
}

}  // namespace takers

// A room that a server which ended left (a session still holds it) is taken
// over as it is: its records are those of sessions that may live.
ObjectResult CreateTakerRoom(const char* name) {
  for (const MadeRoom& room : made) {
    if (room.mapping && std::strcmp(room.objectName, name) == 0) return ObjectResult::Ok;
  }
  char roomName[kRoomNameSize];
  if (!FormRoomName(name, roomName)) return ObjectResult::Failed;
  for (MadeRoom& room : made) {
    if (room.mapping) continue;
    SECURITY_ATTRIBUTES attributes = {sizeof(attributes), nullptr, FALSE};
    room.mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, &attributes, PAGE_READWRITE, 0,
                                      sizeof(MoreTakers), roomName);
    if (!room.mapping) return ObjectResult::Failed;
    std::snprintf(room.objectName, sizeof(room.objectName), "%s", name);
    return ObjectResult::Ok;
  }
  return ObjectResult::Failed;
}

void CloseTakerRoom(const char* name) {
  for (MadeRoom& room : made) {
    if (!room.mapping || !std::strcmp(room.objectName, name) == 0) continue;
    CloseHandle(room.mapping);
    room = MadeRoom();
  }
}

}  // namespace platform
