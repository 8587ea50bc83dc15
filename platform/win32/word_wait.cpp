// The word wait on Windows, as a wait on a kernel object that a waker
// signals. WaitOnAddress wakes only waiters of the same process, and a
// Sleep or a timed-out wait lasts a whole tick of the system timer (15.6 ms
// by default), so a waiter that polled would pay a tick per wait.
//
// Every cell of the takers' tables (taker_area.h) has an auto-reset event of
// its own, "<object>.wake<cell>": those of the first table made by the
// channel's creator with its other objects (CreateWordWakers), those of the
// second by the cell's owner as it claims the cell (MakeOwnWaker), held
// for as long as its token. A waiter marks its cell's bit in its table's
// waiter words (a waiter in the second table also the first table's bit
// for the second), then looks at the word, then sleeps on its cell's event.
// A waker, after changing its word, takes every bit of a word at once (an
// atomic exchange with 0) and sets the event of each cell it took; where it
// took the bit for the second table, it does the same there.
//
// No wake-up is lost: the waiter's mark and the waker's take are atomic
// steps on the same word, each a full barrier, the waiter's before its
// look and the waker's after its change. Either the mark comes first, and
// the waker takes it and sets the event, which stays set until the waiter
// waits on it; or the take comes first, and then the change came before
// the waiter's look, which sees it and does not sleep. A set that finds
// nobody waiting (a waiter that timed out, or one woken for another word)
// stays in the event and ends that cell's next wait early, once: an early
// return is allowed, the caller looks again. No waker can consume another
// waiter's wake-up, since each cell has its own event. A process killed
// while waiting leaves a bit that the next waker takes and one set event;
// nothing that slows the others. Threads of one process share its cell:
// one that is woken while another of them waits passes the set on.
//
// A process without a cell (both tables full) waits for one first
// (HoldACell), looking at the word as often as at the tables; one without
// an event (no token) returns at once.
#include "platform/word_wait.h"

#include <windows.h>

#include <cstdio>

#include "platform/win32/taker_area.h"

namespace platform {

namespace {

using namespace takers;

constexpr int kSpinLooks = 2000;  // some tens of microseconds

// The events of one object's cells: those of the first table that this
// process made as the channel's creator, or those it opened (or made, for
// its own cell in the second table) for the token it holds. An event of the
// second table that is not there yet is looked for again at the next wake:
// its cell's next owner makes it.
struct WakerSet {
  char objectName[64];
  HANDLE events[kCells];
  bool opened[kCells];  // an open was tried (made sets: all made)
};
struct OpenedWakers : WakerSet {
  HANDLE more[kMoreCells];
};
constexpr int kMadeSets = 16;  // channels one process serves (the suites make several)
WakerSet made[kMadeSets] = {};
OpenedWakers opened = {};

bool SameName(const char* a, const char* b) {
  for (; *a && *a == *b; ++a, ++b) {
  }
  return *a == *b;
}

void FormWakerName(const char* objectName, int cell, char (&name)[80]) {
  std::snprintf(name, sizeof(name), "%s.wake%d", objectName, cell);
}

WakerSet* MadeSetOf(const char* objectName) {
  for (WakerSet& set : made) {
    if (set.objectName[0] && SameName(set.objectName, objectName)) return &set;
  }
  return nullptr;
}

void OpenWakersOf(const char* objectName) {
  if (SameName(opened.objectName, objectName)) return;
  ForgetWakers();
  std::snprintf(opened.objectName, sizeof(opened.objectName), "%s", objectName);
}

// The event of `cell` in the tables of the token this process holds.
HANDLE EventOf(const HeldToken& token, int cell) {
  WakerSet* set = cell < kCells ? MadeSetOf(token.objectName) : nullptr;
  if (set) return set->events[cell];
  OpenWakersOf(token.objectName);
  if (cell >= kCells) {
    HANDLE& event = opened.more[cell - kCells];
    if (!event) {
      char name[80];
      FormWakerName(token.objectName, cell, name);
      event = OpenEventA(SYNCHRONIZE | EVENT_MODIFY_STATE, FALSE, name);
    }
    return event;
  }
  if (!opened.opened[cell]) {
    char name[80];
    FormWakerName(token.objectName, cell, name);
    opened.events[cell] = OpenEventA(SYNCHRONIZE | EVENT_MODIFY_STATE, FALSE, name);
    opened.opened[cell] = true;
  }
  return opened.events[cell];
}

// Marks cell `cell` as waiting, in its table and, for a cell of the second
// table, in the first table's bit for the second.
void MarkWaiting(const HeldToken& token, int cell) {
  if (cell < kCells) {
    __atomic_fetch_or(&token.area->waiters[cell / 32], 1u << (cell % 32), __ATOMIC_SEQ_CST);
    return;
  }
  const int index = cell - kCells;
  __atomic_fetch_or(&token.more->waiters[index / 32], 1u << (index % 32), __ATOMIC_SEQ_CST);
  __atomic_fetch_or(&token.area->waiters[kMoreWaitersBit / 32], 1u << (kMoreWaitersBit % 32),
                    __ATOMIC_SEQ_CST);
}

// Takes every waiter bit of `words` and sets the event of each cell taken,
// the first of them numbered `first`; true where it took `flagBit` (a bit
// that names no cell of these).
bool WakeEach(const HeldToken& token, std::uint32_t* words, int count, int first, int cells,
              int flagBit) {
  bool flagged = false;
  for (int w = 0; w < count; ++w) {
    // After the fence, a waiter that marks after this look sees the change.
    if (Load(&words[w]) == 0) continue;
    std::uint32_t bits = __atomic_exchange_n(&words[w], 0u, __ATOMIC_SEQ_CST);
    while (bits) {
      const int index = w * 32 + __builtin_ctz(bits);
      bits &= bits - 1;
      if (index == flagBit) flagged = true;
      if (index >= cells) continue;
      if (HANDLE event = EventOf(token, first + index)) SetEvent(event);
    }
  }
  return flagged;
}

// Threads of this process inside a signalled wait.
LONG localWaiters = 0;

}  // namespace

namespace takers {

void ForgetWakers() {
  for (int cell = 0; cell < kCells; ++cell) {
    if (opened.events[cell]) CloseHandle(opened.events[cell]);
  }
  for (HANDLE event : opened.more) {
    if (event) CloseHandle(event);
  }
  opened = OpenedWakers();
}

bool MakeOwnWaker(const char* objectName, int cell) {
  if (cell < kCells) return false;
  OpenWakersOf(objectName);
  HANDLE& event = opened.more[cell - kCells];
  if (event) return true;  // kept from a wake of this token's
  char name[80];
  FormWakerName(objectName, cell, name);
  event = CreateEventA(nullptr, FALSE, FALSE, name);
  return event != nullptr;
}

}  // namespace takers

ObjectResult CreateWordWakers(const char* name) {
  if (MadeSetOf(name)) return ObjectResult::Ok;
  for (WakerSet& set : made) {
    if (set.objectName[0]) continue;
    std::snprintf(set.objectName, sizeof(set.objectName), "%s", name);
    for (int cell = 0; cell < kCells; ++cell) {
      char eventName[80];
      FormWakerName(name, cell, eventName);
      set.events[cell] = CreateEventA(nullptr, FALSE, FALSE, eventName);
      set.opened[cell] = true;
      if (!set.events[cell]) {
        CloseWordWakers(name);
        return ObjectResult::Failed;
      }
    }
    return ObjectResult::Ok;
  }
  return ObjectResult::Failed;
}

void CloseWordWakers(const char* name) {
  WakerSet* set = MadeSetOf(name);
  if (!set) return;
  for (HANDLE event : set->events) {
    if (event) CloseHandle(event);
  }
  *set = WakerSet();
}

void WaitWhileWordIs(const volatile std::uint32_t* word, std::uint32_t expected,
                     std::uint32_t timeoutUs) {
  for (int look = 0; look < kSpinLooks; ++look) {
    if (*word != expected || timeoutUs == 0) return;
    YieldProcessor();
  }
  std::uint64_t leftUs = 0;
  if (!HoldACell(timeoutUs, word, expected, &leftUs)) return;
  timeoutUs = static_cast<std::uint32_t>(leftUs);
  const HeldToken token = OwnToken();
  HANDLE event = token.cell ? EventOf(token, token.cellNumber) : nullptr;
  if (!event) return;

  const int cell = token.cellNumber;
  InterlockedIncrement(&localWaiters);
  MarkWaiting(token, cell);
  bool woken = false;
  if (*word == expected) {
    woken = WaitForSingleObject(event, (timeoutUs + 999) / 1000) == WAIT_OBJECT_0;
  }
  if (InterlockedDecrement(&localWaiters) > 0 && woken) SetEvent(event);
}

// A timed wait here ends on the timer's tick: it would wake milliseconds
// after the moment.
bool SleepWhileWordIsUntil(const volatile std::uint32_t*, std::uint32_t, std::int64_t) {
  return false;
}

bool TimedWaitsAreFine() { return false; }

void WakeWordWaiters(const volatile std::uint32_t*) {
  HeldToken token = OwnToken();
  if (!token.area) return;
  __atomic_thread_fence(__ATOMIC_SEQ_CST);  // the caller's change before the looks at the bits
  if (!WakeEach(token, token.area->waiters, kWaiterWords, 0, kCells, kMoreWaitersBit)) return;
  token.more = MoreOfToken();
  if (token.more) WakeEach(token, token.more->waiters, kMoreWaiterWords, kCells, kMoreCells, -1);
}

}  // namespace platform
