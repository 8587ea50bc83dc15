// The tick model (tick_model.h): the module's import address table is
// rewritten in place, entry by entry, for the imports of kernel32 named
// below; the host's own calls and the system's are left as they are.
#include "tick_model.h"

#include <windows.h>

#include <cstring>

namespace tickmodel {
namespace {

volatile LONG ticksPaid = 0;

LONGLONG Now() {
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return now.QuadPart;
}

// A wait that ran out of time ends at the next whole tick after it began
// plus at least one tick.
void EndOnATick(LONGLONG start) {
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  const double tick = frequency.QuadPart * kTickMs / 1000.0;
  const double elapsed = static_cast<double>(Now() - start);
  long ticks = static_cast<long>(elapsed / tick) + 1;
  const LONGLONG end = start + static_cast<LONGLONG>(ticks * tick);
  while (Now() < end) SleepEx(1, FALSE);
  InterlockedIncrement(&ticksPaid);
}

VOID WINAPI TickSleep(DWORD ms) {
  const LONGLONG start = Now();
  Sleep(ms);
  if (ms != 0) EndOnATick(start);
}

DWORD WINAPI TickSleepEx(DWORD ms, BOOL alertable) {
  const LONGLONG start = Now();
  const DWORD result = SleepEx(ms, alertable);
  if (ms != 0 && result == 0) EndOnATick(start);
  return result;
}

// A timed-out wait is rounded; a zero time-out is a look, no wait.
DWORD Rounded(DWORD result, DWORD ms, LONGLONG start) {
  if (result == WAIT_TIMEOUT && ms != 0 && ms != INFINITE) EndOnATick(start);
  return result;
}

DWORD WINAPI TickWaitForSingleObject(HANDLE object, DWORD ms) {
  const LONGLONG start = Now();
  return Rounded(WaitForSingleObject(object, ms), ms, start);
}

DWORD WINAPI TickWaitForSingleObjectEx(HANDLE object, DWORD ms, BOOL alertable) {
  const LONGLONG start = Now();
  return Rounded(WaitForSingleObjectEx(object, ms, alertable), ms, start);
}

DWORD WINAPI TickWaitForMultipleObjects(DWORD count, const HANDLE* objects, BOOL all, DWORD ms) {
  const LONGLONG start = Now();
  return Rounded(WaitForMultipleObjects(count, objects, all, ms), ms, start);
}

DWORD WINAPI TickWaitForMultipleObjectsEx(DWORD count, const HANDLE* objects, BOOL all, DWORD ms,
                                          BOOL alertable) {
  const LONGLONG start = Now();
  return Rounded(WaitForMultipleObjectsEx(count, objects, all, ms, alertable), ms, start);
}

struct Redirect {
  const char* name;
  void* to;
};
const Redirect kRedirects[] = {
    {"Sleep", reinterpret_cast<void*>(&TickSleep)},
    {"SleepEx", reinterpret_cast<void*>(&TickSleepEx)},
    {"WaitForSingleObject", reinterpret_cast<void*>(&TickWaitForSingleObject)},
    {"WaitForSingleObjectEx", reinterpret_cast<void*>(&TickWaitForSingleObjectEx)},
    {"WaitForMultipleObjects", reinterpret_cast<void*>(&TickWaitForMultipleObjects)},
    {"WaitForMultipleObjectsEx", reinterpret_cast<void*>(&TickWaitForMultipleObjectsEx)},
};

void* RedirectFor(const char* name) {
  for (const Redirect& redirect : kRedirects) {
    if (std::strcmp(redirect.name, name) == 0) return redirect.to;
  }
  return nullptr;
}

bool IsKernel32(const char* dll) { return lstrcmpiA(dll, "kernel32.dll") == 0; }

void Overwrite(void** entry, void* to) {
  DWORD was = 0;
  VirtualProtect(entry, sizeof(*entry), PAGE_READWRITE, &was);
  *entry = to;
  VirtualProtect(entry, sizeof(*entry), was, &was);
}

}  // namespace

int ApplyToModuleOf(const void* address) {
  HMODULE module = nullptr;
  if (!GetModuleHandleExA(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          static_cast<const char*>(address), &module)) {
    return 0;
  }
  auto* base = reinterpret_cast<unsigned char*>(module);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& imports =
      nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  if (imports.VirtualAddress == 0) return 0;
  int redirected = 0;
  for (auto* dll = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
       dll->Name != 0; ++dll) {
    if (!IsKernel32(reinterpret_cast<const char*>(base + dll->Name))) continue;
    // The names are in the lookup table; the addresses the loader bound,
    // entry for entry, in the address table.
    auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(
        base + (dll->OriginalFirstThunk ? dll->OriginalFirstThunk : dll->FirstThunk));
    auto* bound = reinterpret_cast<IMAGE_THUNK_DATA*>(base + dll->FirstThunk);
    for (; names->u1.AddressOfData != 0; ++names, ++bound) {
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
      const auto* byName =
          reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
      void* to = RedirectFor(reinterpret_cast<const char*>(byName->Name));
      if (!to) continue;
      Overwrite(reinterpret_cast<void**>(&bound->u1.Function), to);
      ++redirected;
    }
  }
  return redirected;
}

long TicksPaid() { return InterlockedCompareExchange(&ticksPaid, 0, 0); }

}  // namespace tickmodel
