// The Win32 table of a channel's takers, in the room the session object
// keeps for it (kTakerAreaOffset): its layout, the cells that processes
// holding a token claim in it, and the looks at them. Used by
// platform/win32/ alone: the takers' records (taker_tokens.cpp), the cells
// (taker_cells.cpp) and the word wait's waiter marks (word_wait.cpp).
#pragma once

#include <windows.h>

#include <cstdint>

#include "platform/named_objects.h"

namespace platform {
namespace takers {

// Entries: the state in the low two bits, the generation seen above.
constexpr std::uint32_t kIdle = 0;
constexpr std::uint32_t kWanting = 1;
constexpr std::uint32_t kHolding = 2;
constexpr std::uint32_t kReleasing = 3;  // the generation that the release opens
constexpr std::uint32_t kStateMask = 3;
constexpr std::uint32_t kGenerationMask = 0x3FFFFFFFu;

// Cells: a claim number above, the state in the low two bits.
constexpr std::uint32_t kCellFree = 0;
constexpr std::uint32_t kCellClaiming = 1;
constexpr std::uint32_t kCellHeld = 2;
constexpr std::uint32_t kCellLetGo = 3;

constexpr int kSemaphoreSlots = 8;

struct SemaphoreSlot {
  std::uint32_t name;  // a digest of the name; 0: slot unused
  std::uint32_t generation;
};

struct Cell {
  std::uint32_t status;
  std::uint32_t pid;
  std::uint32_t createdLow;
  std::uint32_t createdHigh;
  std::uint32_t entries[kSemaphoreSlots];  // one per slot of the semaphore table
};

// One bit per cell whose process is inside a word wait (word_wait.cpp);
// as many again for the wait marks (taker_tokens.cpp).
constexpr int kWaiterWords = 2;

constexpr int kCells = static_cast<int>(
    (kTakerAreaSize - kSemaphoreSlots * sizeof(SemaphoreSlot) - kWaiterWords * 4) / sizeof(Cell));
static_assert(kCells <= kWaiterWords * 32, "a waiter bit for every cell");

// One layout in 32-bit and 64-bit processes: 32-bit words only. The waiter
// marks and the wait marks come last, in room that earlier releases left
// unused (and zero).
struct TakerArea {
  SemaphoreSlot slots[kSemaphoreSlots];
  Cell cells[kCells];
  std::uint32_t waiters[kWaiterWords];
  // A cell's bit is set by its process as it begins a wait on any
  // semaphore, and cleared by the server's look (taker_tokens.cpp).
  std::uint32_t waitsBegun[kWaiterWords];
};
static_assert(sizeof(TakerArea) <= kTakerAreaSize, "the table fits the room");

inline std::uint32_t Load(const std::uint32_t* word) {
  return __atomic_load_n(word, __ATOMIC_SEQ_CST);
}
inline void Store(std::uint32_t* word, std::uint32_t value) {
  __atomic_store_n(word, value, __ATOMIC_SEQ_CST);
}
inline bool Swap(std::uint32_t* word, std::uint32_t expected, std::uint32_t desired) {
  return __atomic_compare_exchange_n(word, &expected, desired, false, __ATOMIC_SEQ_CST,
                                     __ATOMIC_SEQ_CST);
}

inline std::uint32_t StateOf(std::uint32_t word) { return word & kStateMask; }
inline std::uint32_t GenerationOf(std::uint32_t entry) { return entry >> 2; }
inline std::uint32_t Entry(std::uint32_t state, std::uint32_t generation) {
  return state | (generation << 2);
}

// Whether an entry may still hold a count of a semaphore now at `generation`.
bool MayHold(std::uint32_t entry, std::uint32_t generation);

// Whether the process `pid`, created at `created`, has ended.
bool ProcessEnded(std::uint32_t pid, std::uint32_t createdLow, std::uint32_t createdHigh);

// One cell as it stood at one moment: its entry for one slot, and whether
// its owner has ended. False for a cell that no process holds.
struct CellLook {
  std::uint32_t entry;
  bool ended;
};
bool LookAtCell(Cell* cell, int slot, CellLook* look);

// Claims a free cell for this process, or one that an ended owner left and
// that holds nothing any more; nullptr where the table is full.
Cell* ClaimCell(TakerArea* area);

// The token this process holds: its table and cell (nullptr where it holds
// none, or the table was full), and the name of the object it is in.
struct HeldToken {
  TakerArea* area;
  Cell* cell;
  const char* objectName;
};
HeldToken OwnToken();

// Closes the wakers' events that this process opened for the token it let
// go of (word_wait.cpp); those it made as the channel's creator stay.
void ForgetWakers();

}  // namespace takers
}  // namespace platform
