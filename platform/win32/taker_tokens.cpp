// Taker tokens on Win32: the records of takes and releases kept in the
// takers' table (taker_area.h), and the server's looks at them. A process
// that holds a token has a cell of its own (taker_cells.cpp) with one entry
// per semaphore of what it does with it: wanting it (inside a wait),
// holding a count of it, releasing one, or neither. Each semaphore has a
// generation, raised before every release of a process that records: a
// count is held by a record only while no release came since it was taken,
// so the record of a count that a post consumed (the server's next ready
// signal is a new generation) counts no more. A process that let go of its
// token counts as ended for the counts it still holds.
//
// A take cannot record in the same step as it takes, so a process that
// wants a semaphore may hold it: where no holder is on record, a live one
// counts as its taker, an ended one as an ended taker. Where both wait, the
// count is the ended one's once every live waiter has begun a wait since
// the server's look (the wait marks): a live process records a take as a
// hold before it waits again, so none of them took it, and one stopped
// between its take and its record keeps it. What classic programs take
// records nothing, and is never given back.
//
// A process that finds both tables full (or the first full and no second:
// a server of an earlier release) holds its token without a cell, and its
// waits wait for one before they take (HoldACell): it takes nothing off
// the record, and times out as behind a busy semaphore when none comes.
#include "platform/taker_tokens.h"

#include <windows.h>

#include <cstddef>
#include <cstdint>

#include "platform/win32/taker_area.h"
#include "platform/win32/taker_records.h"

namespace platform {
namespace {

using namespace takers;

std::uint32_t NameDigest(const char* name) {
  std::uint32_t digest = 2166136261u;  // FNV-1a
  for (; *name; ++name) {
    digest ^= static_cast<unsigned char>(*name);
    digest *= 16777619u;
  }
  return digest ? digest : 1u;
}

// What this process's semaphores are called.
struct Named {
  HANDLE handle;
  std::uint32_t name;
};
constexpr int kNamed = 32;
Named named[kNamed] = {};

std::uint32_t NameOf(HANDLE semaphore) {
  for (const Named& n : named) {
    if (n.handle == semaphore) return n.name;
  }
  return 0;
}

// Cell number `n` of the two tables (taker_area.h), and the word and bit
// of its wait mark.
Cell* CellAt(TakerArea* area, MoreTakers* more, int n) {
  return n < kCells ? &area->cells[n] : &more->cells[n - kCells];
}
std::uint32_t* WaitMarkWord(TakerArea* area, MoreTakers* more, int n) {
  return n < kCells ? &area->waitsBegun[n / 32] : &more->waitsBegun[(n - kCells) / 32];
}
std::uint32_t WaitMarkBit(int n) { return 1u << ((n < kCells ? n : n - kCells) % 32); }

// The wait marks (taker_area.h): set by a cell's process as it begins a
// wait, before it records the wait; read by the server before the entry.
void MarkWaitBegun(TakerArea* area, MoreTakers* more, int n) {
  __atomic_fetch_or(WaitMarkWord(area, more, n), WaitMarkBit(n), __ATOMIC_SEQ_CST);
}

bool WaitBegunSinceCleared(TakerArea* area, MoreTakers* more, int n) {
  return (Load(WaitMarkWord(area, more, n)) & WaitMarkBit(n)) != 0;
}

void ClearWaitMarks(TakerArea* area, MoreTakers* more) {
  for (std::uint32_t& word : area->waitsBegun) Store(&word, 0);
  if (!more) return;
  for (std::uint32_t& word : more->waitsBegun) Store(&word, 0);
}

// The server's clears, per slot: the generation its looks saw live and
// ended waiters at when it cleared the marks. They tell only while that
// generation lasts (no release since), and only of the table of the token
// held then (forgotten with the token).
struct MarksCleared {
  bool made = false;
  std::uint32_t generation = 0;
};
MarksCleared marksCleared[kSemaphoreSlots];

// This process's token.
struct Token {
  HANDLE mapping = nullptr;
  void* view = nullptr;
  TakerArea* area = nullptr;
  HANDLE moreMapping = nullptr;
  MoreTakers* more = nullptr;  // the second table, once this process needed it
  Cell* cell = nullptr;        // none while both tables are full
  int cellNumber = -1;
  int holds = 0;
  char objectName[64] = {};
};
Token token;

// The slot of the semaphore called `name`, taking a free one for it; -1
// where the table is full. Slots are taken in order and never let go, so
// one name has one slot.
int SlotOf(TakerArea* area, std::uint32_t name) {
  if (!area || name == 0) return -1;
  for (int i = 0; i < kSemaphoreSlots; ++i) {
    std::uint32_t* slotName = &area->slots[i].name;
    const std::uint32_t seen = Load(slotName);
    if (seen == name) return i;
    if (seen == 0 && (Swap(slotName, 0, name) || Load(slotName) == name)) return i;
  }
  return -1;
}

// The count of a semaphore from the system's own query, which kernel32 does
// not offer: -1 where it cannot be had (then the looks go without it).
struct SemaphoreCounts {
  LONG current;
  LONG maximum;
};
using QuerySemaphoreCall = LONG(WINAPI*)(HANDLE, int, void*, ULONG, ULONG*);

int CountOf(HANDLE semaphore) {
  static QuerySemaphoreCall query = nullptr;
  static bool looked = false;
  if (!looked) {
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    if (ntdll) {
      query = reinterpret_cast<QuerySemaphoreCall>(
          reinterpret_cast<void*>(GetProcAddress(ntdll, "NtQuerySemaphore")));
    }
    looked = true;
  }
  SemaphoreCounts counts = {-1, 0};
  if (!query || query(semaphore, 0, &counts, sizeof(counts), nullptr) != 0) return -1;
  return static_cast<int>(counts.current);
}

// The entries of one semaphore that may hold its count, by kind, in both
// tables (the second where it is mapped).
struct Takers {
  bool liveHolder = false;
  bool liveWaiter = false;
  bool liveWaiterUnmarked = false;  // in a wait it may have begun before the clear
  int endedHolders = 0;
  int endedWaiters = 0;
  int ended = 0;
  Cell* endedCells[kAllCells];
  std::uint32_t endedEntries[kAllCells];
};
void FindTakers(TakerArea* area, MoreTakers* more, int slot, std::uint32_t generation,
                Takers* takers) {
  const int cells = more ? kAllCells : kCells;
  for (int n = 0; n < cells; ++n) {
    Cell& cell = *CellAt(area, more, n);
    const bool marked = WaitBegunSinceCleared(area, more, n);
    CellLook look;
    if (!LookAtCell(&cell, slot, generation, &look)) continue;
    const bool holder = StateOf(look.entry) != kWanting;
    if (!look.ended) {
      (holder ? takers->liveHolder : takers->liveWaiter) = true;
      if (!holder && !marked) takers->liveWaiterUnmarked = true;
      continue;
    }
    ++(holder ? takers->endedHolders : takers->endedWaiters);
    takers->endedCells[takers->ended] = &cell;
    takers->endedEntries[takers->ended] = look.entry;
    ++takers->ended;
  }
}

// Who holds a taken count. A holder's record (or a releaser's) is sure:
// with no release since its take, the count has been taken ever since, so
// no waiter can have it.
// A waiter's is not: a live one may have taken the count just now, and an
// ended one only counts where no live one waits, or where every live one
// has begun a wait since the marks were cleared at this generation (then,
// with no ended one, who took it cannot be told).
TakerState Judge(const Takers& takers, bool marksCleared) {
  if (takers.liveHolder) return TakerState::Live;
  if (takers.endedHolders > 0) return TakerState::Ended;
  if (takers.liveWaiter) {
    const bool noLiveTake = marksCleared && !takers.liveWaiterUnmarked;
    if (!noLiveTake) return TakerState::Live;
    return takers.endedWaiters > 0 ? TakerState::Ended : TakerState::Unknown;
  }
  return takers.endedWaiters > 0 ? TakerState::Ended : TakerState::Unknown;
}

bool MarksClearedAt(int slot, std::uint32_t generation) {
  return marksCleared[slot].made && marksCleared[slot].generation == generation;
}

// A cell for this process's token: the first table's where one is left,
// else the second's, with the event that wakes its word waits.
bool ClaimOwnCell() {
  int n = ClaimCell(token.area->slots, token.area->cells, kCells);
  if (n < 0) {
    MoreTakers* more = MoreOfToken();
    const int index = more ? ClaimCell(token.area->slots, more->cells, kMoreCells) : -1;
    if (index < 0) return false;
    n = kCells + index;
    if (!MakeOwnWaker(token.objectName, n)) {
      Store(&more->cells[index].status, Load(&more->cells[index].status) & ~kStateMask);
      return false;
    }
  }
  token.cellNumber = n;
  token.cell = CellAt(token.area, token.more, n);
  return true;
}

std::uint64_t MicrosecondsSince(const LARGE_INTEGER& start) {
  LARGE_INTEGER now, frequency;
  QueryPerformanceCounter(&now);
  QueryPerformanceFrequency(&frequency);
  return static_cast<std::uint64_t>(now.QuadPart - start.QuadPart) * 1000000u /
         static_cast<std::uint64_t>(frequency.QuadPart);
}

}  // namespace

namespace takers {

HeldToken OwnToken() {
  return HeldToken{token.area, token.more, token.cell, token.cellNumber, token.objectName};
}

MoreTakers* MoreOfToken() {
  if (token.area && !token.more) token.more = MapMore(token.objectName, &token.moreMapping);
  return token.more;
}

bool HoldACell(std::uint64_t timeoutUs, const volatile std::uint32_t* word, std::uint32_t expected,
               std::uint64_t* leftUs) {
  *leftUs = timeoutUs;
  if (!token.area || token.cell) return true;
  LARGE_INTEGER start;
  QueryPerformanceCounter(&start);
  for (;;) {
    const bool held = ClaimOwnCell();
    const std::uint64_t spent = MicrosecondsSince(start);
    if (timeoutUs != kForeverUs) *leftUs = spent < timeoutUs ? timeoutUs - spent : 0;
    if (held) return true;
    if ((word && *word != expected) || *leftUs == 0) return false;
    Sleep(1);
  }
}

void NoteOpened(HANDLE semaphore, const char* name) {
  for (Named& n : named) {
    if (n.handle) continue;
    n.handle = semaphore;
    n.name = NameDigest(name);
    return;
  }
}

void NoteClosed(HANDLE semaphore) {
  for (Named& n : named) {
    if (n.handle == semaphore) n = Named();
  }
}

Note NoteWanting(HANDLE semaphore) {
  Note note;
  if (!token.cell) return note;
  const int slot = SlotOf(token.area, NameOf(semaphore));
  if (slot < 0) return note;
  note.entry = &token.cell->entries[slot];
  note.generation = &token.area->slots[slot].generation;
  MarkWaitBegun(token.area, token.more, token.cellNumber);
  Store(note.entry, Entry(kWanting, Load(note.generation)));
  return note;
}

void NoteWaited(const Note& note, bool taken) {
  if (!note.entry) return;
  Store(note.entry, taken ? Entry(kHolding, Load(note.generation)) : kIdle);
}

// The release is on record before the count is made, and until it is: a
// process that dies between the two counts as a holder that ended, so the
// count it may not have made is given back (where it did make it, the
// server finds the count there).
Note NoteReleasing(HANDLE semaphore) {
  Note note;
  const int slot = SlotOf(token.area, NameOf(semaphore));
  if (slot < 0) return note;
  note.generation = &token.area->slots[slot].generation;
  if (token.cell) {
    note.entry = &token.cell->entries[slot];
    Store(note.entry, Entry(kReleasing, Load(note.generation) + 1u));
  }
  __atomic_add_fetch(note.generation, 1u, __ATOMIC_SEQ_CST);
  return note;
}

void NoteReleased(const Note& note) {
  if (note.entry) Store(note.entry, kIdle);
}

}  // namespace takers

ObjectResult HoldTakerToken(const char* name) {
  if (token.holds > 0) {
    ++token.holds;
    return ObjectResult::Ok;
  }
  HANDLE mapping = OpenFileMappingA(FILE_MAP_WRITE, FALSE, name);
  if (!mapping) return ObjectResult::Failed;
  void* view = MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0);
  MEMORY_BASIC_INFORMATION region;
  if (!view || VirtualQuery(view, &region, sizeof(region)) != sizeof(region) ||
      region.RegionSize < kTakerObjectSize) {
    if (view) UnmapViewOfFile(view);
    CloseHandle(mapping);
    return ObjectResult::Failed;
  }
  token.mapping = mapping;
  token.view = view;
  token.area = reinterpret_cast<TakerArea*>(static_cast<unsigned char*>(view) + kTakerAreaOffset);
  token.holds = 1;
  for (MarksCleared& marks : marksCleared) marks = MarksCleared();
  for (std::size_t i = 0; name[i] && i + 1 < sizeof(token.objectName); ++i) {
    token.objectName[i] = name[i];
  }
  // Both tables full: the first wait waits for a cell (HoldACell).
  ClaimOwnCell();
  return ObjectResult::Ok;
}

void LetGoOfTakerToken() {
  if (token.holds == 0 || --token.holds > 0) return;
  if (Cell* cell = token.cell) {
    bool holding = false;
    for (std::uint32_t& entry : cell->entries) holding = holding || Load(&entry) != kIdle;
    const std::uint32_t status = Load(&cell->status);
    Store(&cell->status, (status & ~kStateMask) | (holding ? kCellLetGo : kCellFree));
  }
  ForgetWakers();
  for (MarksCleared& marks : marksCleared) marks = MarksCleared();
  UnmapMore(token.more, token.moreMapping);
  UnmapViewOfFile(token.view);
  CloseHandle(token.mapping);
  token = Token();
}

TakerState LookAtTaker(ObjectHandle semaphore, std::uint32_t* take) {
  *take = 0;
  HANDLE handle = static_cast<HANDLE>(semaphore);
  const int slot = SlotOf(token.area, NameOf(handle));
  if (slot < 0) return TakerState::Unknown;
  const std::uint32_t generation = Load(&token.area->slots[slot].generation) & kGenerationMask;
  *take = generation;
  if (CountOf(handle) > 0) {
    marksCleared[slot].made = false;
    return TakerState::Free;
  }
  MoreTakers* more = MoreOfToken();
  Takers takers;
  FindTakers(token.area, more, slot, generation, &takers);
  const bool cleared = MarksClearedAt(slot, generation);
  const TakerState judged = Judge(takers, cleared);
  if (judged == TakerState::Live && !takers.liveHolder) {
    // Live waiters, one of which may have taken it: the next looks tell.
    if (!cleared) {
      marksCleared[slot] = MarksCleared{true, generation};
      ClearWaitMarks(token.area, more);
    }
  } else if (judged != TakerState::Ended) {
    marksCleared[slot].made = false;
  }
  return judged;
}

// The same generation means no release since the look; the ended takers
// are found again, the count is still taken, and raising the generation
// claims the give-back against any release that comes meanwhile.
ObjectResult GiveBackForEndedTaker(ObjectHandle semaphore, std::uint32_t take) {
  HANDLE handle = static_cast<HANDLE>(semaphore);
  const int slot = SlotOf(token.area, NameOf(handle));
  if (slot < 0) return ObjectResult::Busy;
  std::uint32_t* generation = &token.area->slots[slot].generation;
  const std::uint32_t seen = Load(generation);
  if ((seen & kGenerationMask) != take) return ObjectResult::Busy;
  Takers takers;
  FindTakers(token.area, MoreOfToken(), slot, take, &takers);
  if (Judge(takers, MarksClearedAt(slot, take)) != TakerState::Ended) return ObjectResult::Busy;
  if (CountOf(handle) > 0) return ObjectResult::Busy;
  if (!Swap(generation, seen, seen + 1u)) return ObjectResult::Busy;
  for (int i = 0; i < takers.ended; ++i) {
    Swap(&takers.endedCells[i]->entries[slot], takers.endedEntries[i], kIdle);
  }
  // A count already there (a release of a classic program's) stays one.
  return ReleaseSemaphore(handle, 1, nullptr) ? ObjectResult::Ok : ObjectResult::Busy;
}

}  // namespace platform
