// The cells of the Win32 takers' table (taker_area.h): a process that holds
// a token has one of its own, with its process id and creation time. A
// cell's owner is told ended by its process handle: no such process, a
// process that ended (its handle signalled), or another process under the
// same id (another creation time). A live or suspended process is never
// ended, and a process whose handle is refused counts as live. A cell is
// claimed again only once its owner ended and none of its entries may hold
// a count.
#include <windows.h>

#include <cstdint>

#include "platform/win32/taker_area.h"

namespace platform {
namespace takers {
namespace {

FILETIME OwnCreationTime() {
  FILETIME created = {}, exited, kernel, user;
  GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
  return created;
}

// The last owner looked at by one claim: a table that one process fills
// (or a few) asks the system once per owner, not once per cell.
struct OwnerLook {
  std::uint32_t pid = 0;
  std::uint32_t createdLow = 0;
  std::uint32_t createdHigh = 0;
  bool ended = false;
};

// A cell of an ended owner (or one let go) may be claimed again once none
// of its entries may hold anything: that never changes back.
bool Reclaimable(const SemaphoreSlot* slots, Cell* cell, OwnerLook* last) {
  const std::uint32_t status = Load(&cell->status);
  if (StateOf(status) == kCellFree) return true;
  if (StateOf(status) == kCellClaiming) return false;
  for (int slot = 0; slot < kSemaphoreSlots; ++slot) {
    if (MayHold(Load(&cell->entries[slot]), Load(&slots[slot].generation))) return false;
  }
  if (StateOf(status) == kCellLetGo) return true;
  const std::uint32_t pid = Load(&cell->pid);
  const std::uint32_t low = Load(&cell->createdLow);
  const std::uint32_t high = Load(&cell->createdHigh);
  if (pid != last->pid || low != last->createdLow || high != last->createdHigh) {
    *last = OwnerLook{pid, low, high, ProcessEnded(pid, low, high)};
  }
  return last->ended;
}

}  // namespace

// A holder while no release came since its take; a waiter while at most
// one did (it may have taken that release's count, and no release follows
// a count that a dead process keeps); a releaser while its own release is
// the last (a releaser that died inside its release may have left the
// count unmade).
bool MayHold(std::uint32_t entry, std::uint32_t generation) {
  const std::uint32_t since = (generation - GenerationOf(entry)) & kGenerationMask;
  switch (StateOf(entry)) {
    case kHolding:
    case kReleasing:
      return since == 0;
    case kWanting:
      return since <= 1;
    default:
      return false;
  }
}

bool ProcessEnded(std::uint32_t pid, std::uint32_t createdLow, std::uint32_t createdHigh) {
  HANDLE process =
      OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
  if (!process) return GetLastError() == ERROR_INVALID_PARAMETER;  // no such process
  bool ended = WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
  FILETIME created, exited, kernel, user;
  if (!ended && GetProcessTimes(process, &created, &exited, &kernel, &user)) {
    ended = created.dwLowDateTime != createdLow || created.dwHighDateTime != createdHigh;
  }
  CloseHandle(process);
  return ended;
}

bool LookAtCell(Cell* cell, int slot, std::uint32_t generation, CellLook* look) {
  for (int attempt = 0; attempt < 4; ++attempt) {
    const std::uint32_t status = Load(&cell->status);
    if (StateOf(status) != kCellHeld && StateOf(status) != kCellLetGo) return false;
    const std::uint32_t pid = Load(&cell->pid);
    const std::uint32_t low = Load(&cell->createdLow);
    const std::uint32_t high = Load(&cell->createdHigh);
    look->entry = Load(&cell->entries[slot]);
    if (Load(&cell->status) != status) continue;  // let go or claimed meanwhile
    if (!MayHold(look->entry, generation)) return false;
    look->ended = StateOf(status) == kCellLetGo || ProcessEnded(pid, low, high);
    return true;
  }
  // Changing under the look: an owner at work, alive.
  look->entry = Load(&cell->entries[slot]);
  look->ended = false;
  return MayHold(look->entry, generation);
}

int ClaimCell(const SemaphoreSlot* slots, Cell* cells, int count) {
  const FILETIME created = OwnCreationTime();
  OwnerLook last;
  for (int pass = 0; pass < 2; ++pass) {
    for (int i = 0; i < count; ++i) {
      Cell& cell = cells[i];
      const std::uint32_t status = Load(&cell.status);
      const bool free = StateOf(status) == kCellFree;
      if (pass == 0 ? !free : !Reclaimable(slots, &cell, &last)) continue;
      const std::uint32_t number = (status >> 2) + 1u;
      if (!Swap(&cell.status, status, (number << 2) | kCellClaiming)) continue;
      Store(&cell.pid, GetCurrentProcessId());
      Store(&cell.createdLow, created.dwLowDateTime);
      Store(&cell.createdHigh, created.dwHighDateTime);
      for (std::uint32_t& entry : cell.entries) Store(&entry, kIdle);
      Store(&cell.status, (number << 2) | kCellHeld);
      return i;
    }
  }
  return -1;
}

}  // namespace takers
}  // namespace platform
