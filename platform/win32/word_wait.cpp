// The word wait on Windows, as a wait on a kernel object that a waker
// signals. WaitOnAddress wakes only waiters of the same process, and a
// Sleep or a timed-out wait lasts a whole tick of the system timer (15.6 ms
// by default), so a waiter that polled would pay a tick per wait.
//
// Every cell of the takers' table (taker_area.h) has an auto-reset event of
// its own, "<object>.wake<cell>", made by the channel's creator with its
// other objects (CreateWordWakers). A waiter marks its cell's bit in the
// table's waiter words, then looks at the word, then sleeps on its cell's
// event. A waker, after changing its word, takes every bit at once (an
// atomic exchange with 0) and sets the event of each cell it took.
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
// Where a process holds no cell (a full table) or finds no event (a server
// of an earlier release), the waiter looks at the word every millisecond.
#include "platform/word_wait.h"

#include <windows.h>

#include <cstdio>

#include "platform/win32/taker_area.h"

namespace platform {

namespace {

using namespace takers;

constexpr int kSpinLooks = 2000;  // some tens of microseconds

// The events of one object's cells: those this process made as the
// channel's creator, or those it opened for the token it holds.
struct WakerSet {
  char objectName[64];
  HANDLE events[kCells];
  bool opened[kCells];  // an open was tried (made sets: all made)
};
constexpr int kMadeSets = 16;  // channels one process serves (the suites make several)
WakerSet made[kMadeSets] = {};
WakerSet opened = {};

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

// The event of `cell` in the table of the token this process holds.
HANDLE EventOf(const HeldToken& token, int cell) {
  if (WakerSet* set = MadeSetOf(token.objectName)) return set->events[cell];
  if (!SameName(opened.objectName, token.objectName)) {
    ForgetWakers();
    std::snprintf(opened.objectName, sizeof(opened.objectName), "%s", token.objectName);
  }
  if (!opened.opened[cell]) {
    char name[80];
    FormWakerName(token.objectName, cell, name);
    opened.events[cell] = OpenEventA(SYNCHRONIZE | EVENT_MODIFY_STATE, FALSE, name);
    opened.opened[cell] = true;
  }
  return opened.events[cell];
}

int CellIndex(const HeldToken& token) {
  return static_cast<int>(token.cell - token.area->cells);
}

LONGLONG TicksNow() {
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return now.QuadPart;
}

void PollWhileWordIs(const volatile std::uint32_t* word, std::uint32_t expected,
                     std::uint32_t timeoutUs) {
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  const LONGLONG start = TicksNow();
  const LONGLONG limit = frequency.QuadPart * static_cast<LONGLONG>(timeoutUs) / 1000000;
  while (*word == expected && TicksNow() - start < limit) Sleep(1);
}

// Threads of this process inside a signalled wait.
LONG localWaiters = 0;

}  // namespace

namespace takers {

void ForgetWakers() {
  for (int cell = 0; cell < kCells; ++cell) {
    if (opened.events[cell]) CloseHandle(opened.events[cell]);
  }
  opened = WakerSet();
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
  const HeldToken token = OwnToken();
  HANDLE event = token.cell ? EventOf(token, CellIndex(token)) : nullptr;
  if (!event) return PollWhileWordIs(word, expected, timeoutUs);

  const int cell = CellIndex(token);
  InterlockedIncrement(&localWaiters);
  __atomic_fetch_or(&token.area->waiters[cell / 32], 1u << (cell % 32), __ATOMIC_SEQ_CST);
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
  const HeldToken token = OwnToken();
  if (!token.area) return;
  for (int w = 0; w < kWaiterWords; ++w) {
    std::uint32_t bits = __atomic_exchange_n(&token.area->waiters[w], 0u, __ATOMIC_SEQ_CST);
    while (bits) {
      const int cell = w * 32 + __builtin_ctz(bits);
      bits &= bits - 1;
      if (cell >= kCells) continue;
      if (HANDLE event = EventOf(token, cell)) SetEvent(event);
    }
  }
}

}  // namespace platform
