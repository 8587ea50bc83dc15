// The taker room on POSIX: nothing to make. A token is a lock the kernel
// keeps, and a take records it in the semaphore's own word
// (taker_tokens.cpp), so records need no room of their own.
#include "platform/taker_room.h"

namespace platform {

ObjectResult CreateTakerRoom(const char*) { return ObjectResult::Ok; }
void CloseTakerRoom(const char*) {}

}  // namespace platform
