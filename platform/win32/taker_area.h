// The Win32 tables of a channel's takers: the first in the room the session
// object keeps for it (kTakerAreaOffset), the second in an object of its
// own beside it (taker_room.cpp); their layout, the cells that processes
// holding a token claim in them, and the looks at them. Used by
// platform/win32/ alone: the takers' records (taker_tokens.cpp), the cells
// (taker_cells.cpp), the second table's object (taker_room.cpp) and the word
// wait's waiter marks (word_wait.cpp).
#pragma once

#include <windows.h>

#include <cstdint>

#include "platform/taker_tokens.h"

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

// The second table: cells past the first table's, in the object
// "<object>.more", which earlier releases do not know. The channel's creator
// makes it and holds it for its run (CreateTakerRoom); a process whose cell
// is in it holds it with its token. A process takes a cell there only once
// the first table is full, so earlier releases beside it keep theirs. Its
// cells are numbered on from the first table's (kCells on), for their
// wakers' names; their entries name the first table's semaphore slots.
constexpr int kMoreCells = 4096;
constexpr int kMoreWaiterWords = kMoreCells / 32;
constexpr int kAllCells = kCells + kMoreCells;

struct MoreTakers {
  std::uint32_t waiters[kMoreWaiterWords];  // as the first table's
  std::uint32_t waitsBegun[kMoreWaiterWords];
  Cell cells[kMoreCells];
};

// A waiter in the second table sets this bit of the first table's waiter
// words beside its own, past the first table's cells: a waker of this
// release then wakes the second table's waiters too. Earlier releases'
// wakers clear it and wake nobody for it (such a waiter sleeps to the end
// of its wait's limit).
constexpr int kMoreWaitersBit = kCells;
static_assert(kMoreWaitersBit < kWaiterWords * 32, "a bit for the second table's waiters");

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
// its owner has ended. False for a cell that no process holds, or whose
// entry cannot hold a count of the semaphore now at `generation` (then its
// owner is not looked at).
struct CellLook {
  std::uint32_t entry;
  bool ended;
};
bool LookAtCell(Cell* cell, int slot, std::uint32_t generation, CellLook* look);

// Claims a free cell of `cells` for this process, or one that an ended owner
// left and that holds nothing any more of the semaphores in `slots`; -1
// where all `count` are taken.
int ClaimCell(const SemaphoreSlot* slots, Cell* cells, int count);

// The token this process holds: its tables (the second nullptr where it is
// not mapped), its cell and that cell's number (nullptr and -1 where it holds
// none yet: both tables were full), and the name of the object it is in.
struct HeldToken {
  TakerArea* area;
  MoreTakers* more;
  Cell* cell;
  int cellNumber;
  const char* objectName;
};
HeldToken OwnToken();
// The second table of this process's token, mapped at its first use;
// nullptr where the channel has none (a server of an earlier release).
MoreTakers* MoreOfToken();

// The second table's object `<objectName>.more` mapped (taker_room.cpp);
// nullptr where there is none. UnmapMore lets go of what MapMore gave.
MoreTakers* MapMore(const char* objectName, HANDLE* mapping);
void UnmapMore(MoreTakers* table, HANDLE mapping);

// Waits until this process holds a cell for its token, claiming one at each
// look (a look every millisecond) for up to timeoutUs (kForeverUs: no
// limit) and, where `word` is given, only while it holds `expected`: a
// process without a cell takes nothing, so that no take is off the record.
// True at once for a process that holds a cell, or no token (its takes
// record nothing, as a classic program's); *leftUs is what is left of the
// time.
constexpr std::uint64_t kForeverUs = ~std::uint64_t{0};
bool HoldACell(std::uint64_t timeoutUs, const volatile std::uint32_t* word, std::uint32_t expected,
               std::uint64_t* leftUs);

// Makes the waker's event of cell `cell` of the second table, which its
// owner makes as it claims the cell and holds for as long as its token
// (word_wait.cpp); false where it cannot be made.
bool MakeOwnWaker(const char* objectName, int cell);

// Closes the wakers' events that this process opened for the token it let
// go of (word_wait.cpp); those it made as the channel's creator stay.
void ForgetWakers();

}  // namespace takers
}  // namespace platform
