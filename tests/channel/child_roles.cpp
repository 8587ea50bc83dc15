#include "child_roles.h"

#include <cstdlib>
#include <cstring>

#include "channel_fixture.h"
#include "child_process.h"
#include "platform/shared_memory.h"
#include "platform/word_wait.h"
#ifdef _WIN32
#include "take_window_roles.h"
#include "taker_room_roles.h"
#else
#include "process_watch.h"
#endif

namespace channeltest {

DataPackage ExpectedReply(int count) {
  DataPackage p = Package({});
  p.element[0] = 0;
  p.element[1] = static_cast<std::uint16_t>(count + 4);
  for (int i = 2; i < count + 7; ++i) p.element[i] = static_cast<std::uint16_t>((i * 11 + 1) & 0xFF);
  p.element[4] = static_cast<std::uint16_t>(count);
  return p;
}

namespace {

bool SamePackage(const DataPackage& a, const DataPackage& b) {
  const int count = PackageElementCount(a.element[1]);
  for (int i = 0; i < count; ++i) {
    if (a.element[i] != b.element[i]) return false;
  }
  return a.element[count] == 0;
}

[[noreturn]] void SleepForever() {
  for (;;) testsupport::SleepMs(1000);
}

// Posts LongRequest(length) as a client would.
int Post(const ChannelKey& key, int length) {
  ComConduit client;
  if (!client.StartClient(key)) return kChildStartFailed;
  if (client.WaitEvent(ServerReadyEvent, 0) != WaitTaken) {
    return client.Shutdown() ? kChildNotReady : kChildStepFailed;
  }
  if (!client.SetData(LongRequest(length))) return kChildStepFailed;
  if (!client.CauseEvent(RequestEvent)) return kChildStepFailed;
  return client.Shutdown() ? kChildOk : kChildStepFailed;
}

// Takes the ready signal and checks that the block holds ExpectedReply(count).
int Fetch(const ChannelKey& key, int count) {
  ComConduit client;
  if (!client.StartClient(key)) return kChildStartFailed;
  if (client.WaitEvent(ServerReadyEvent, 0) != WaitTaken) return kChildNotReady;
  DataPackage got = Package({});
  if (!client.GetData(got)) return kChildStepFailed;
  if (!SamePackage(got, ExpectedReply(count))) return kChildMismatch;
  return client.Shutdown() ? kChildOk : kChildStepFailed;
}

int RequestShutdown(const ChannelKey& key) {
  ComConduit client;
  if (!client.StartClient(key)) return kChildStartFailed;
  if (!client.CauseShutdown()) return kChildStepFailed;
  return client.Shutdown() ? kChildOk : kChildStepFailed;
}

// A server end that signals ready and then stays until it is killed.
int ServeUntilKilled(const ChannelKey& key) {
  ComConduit server;
  if (!server.StartServer(key)) return kChildStartFailed;
  if (!server.CauseEvent(ServerReadyEvent)) return kChildStepFailed;
  SleepForever();
}

// As ServeUntilKilled, for start races: kChildRefused when another live
// server end holds the channel.
int ServeOrRefuse(const ChannelKey& key) {
  ComConduit server;
  if (!server.StartServer(key)) {
    return server.RefusedForAnotherServer() ? kChildRefused : kChildStartFailed;
  }
  if (!server.CauseEvent(ServerReadyEvent)) return kChildStepFailed;
  SleepForever();
}

// Takes the semaphore `slot` (the lock, or the ready signal) as a client
// end that holds its taker token, marks the block, and gives the count back
// `ms` ms later, or once the test marks the block to let go; after a
// shutdown request of its own first where `shutdownFirst`. Fails when the
// count was given back meanwhile by someone else.
int HoldSlotFor(const ChannelKey& key, int slot, long long ms, bool shutdownFirst) {
  ComConduit client;
  if (!client.StartClient(key)) return kChildStartFailed;
  if (shutdownFirst && !client.CauseShutdown()) return kChildStepFailed;
  platform::ObjectHandle semaphore = OpenSlot(key, slot);
  if (!semaphore || platform::WaitNamedSemaphore(semaphore, 1000) != platform::ObjectResult::Ok) {
    return kChildStepFailed;
  }
  volatile std::uint32_t* mark = client.GetBlock()->ReplyNumberWord();
  *mark = kHoldingMark;
  const std::int64_t until = testsupport::MonotonicMs() + ms;
  while (*mark != kLetGoMark && testsupport::MonotonicMs() < until) testsupport::SleepMs(1);
  if (platform::ReleaseNamedSemaphore(semaphore) != platform::ObjectResult::Ok) {
    return kChildStepFailed;
  }
  platform::CloseNamedSemaphore(semaphore);
  return client.Shutdown() ? kChildOk : kChildStepFailed;
}

// A server end that fetches while a holder keeps the lock past the client
// bound: it waits for as long as the lock is held.
int FetchPastHolder(const ChannelKey& key) {
  ComConduit server;
  if (!server.StartServer(key)) return kChildStartFailed;
  if (!server.SetData(Package({17, 1, 5, 23}))) return kChildStepFailed;
  // The test starts the holder once the names are there; it marks the block.
  const volatile std::uint32_t* mark = server.GetBlock()->ReplyNumberWord();
  for (int i = 0; *mark != kHoldingMark; ++i) {
    if (i == 4000) return kChildStepFailed;
    testsupport::SleepMs(5);
  }
  DataPackage got = Package({});
  if (!server.GetData(got)) return kChildStepFailed;
  if (got.element[2] != 5) return kChildMismatch;
  return server.Shutdown() ? kChildOk : kChildStepFailed;
}

// Sleeps on the request event with no time limit, as the server does, and
// succeeds once it has been woken and has taken the signal.
int AwaitRequest(const ChannelKey& key) {
  ComConduit client;
  if (!client.StartClient(key)) return kChildStartFailed;
  if (client.WaitEvent(RequestEvent, kInfinite) != WaitTaken) return kChildStepFailed;
  return client.Shutdown() ? kChildOk : kChildStepFailed;
}

// Waits, as a session awaiting its reply does, for the reply count to move
// from what it is now; 10 s at most.
int AwaitReplyNumber(const ChannelKey& key) {
  ComConduit client;
  if (!client.StartClient(key)) return kChildStartFailed;
  const volatile std::uint32_t* word = client.Exchange().ReplyNumberWord();
  const std::uint32_t seen = *word;
  const std::int64_t start = testsupport::MonotonicMs();
  while (*word == seen && testsupport::MonotonicMs() - start < 10000) {
    platform::WaitWhileWordIs(word, seen, 10000000u);
  }
  if (*word == seen) return kChildMismatch;
  return client.Shutdown() ? kChildOk : kChildStepFailed;
}

#ifndef _WIN32
// Creates the five objects the moment the test opens the gate, as a server
// end does after taking its claim, for creation races between processes
// (the claim keeps two server ends from racing). Gives the ready signal and
// leaves without closing anything, so the objects stay for the test.
int CreateAtGate(const ChannelKey& key, const char* gate) {
  if (!testsupport::PassGate(gate)) std::_Exit(kChildUsage);
  char name[kObjectNameSize];
  FormObjectName(key, 'A', name);
  platform::ObjectHandle mapping = nullptr;
  void* view = nullptr;
  if (platform::CreateSharedMemory(name, sizeof(ChannelBlock), &mapping) != platform::ObjectResult::Ok ||
      platform::MapSharedMemory(mapping, sizeof(ChannelBlock), &view) != platform::ObjectResult::Ok) {
    std::_Exit(kChildStartFailed);
  }
  platform::ObjectHandle slots[4] = {};
  for (int slot = 0; slot < 4; ++slot) {
    FormObjectName(key, static_cast<char>('B' + slot), name);
    if (platform::CreateNamedSemaphore(name, slot == 0 ? 1 : 0, 1, &slots[slot]) !=
        platform::ObjectResult::Ok) {
      std::_Exit(kChildStartFailed);
    }
  }
  const platform::ObjectResult ready = platform::ReleaseNamedSemaphore(slots[2]);
  if (ready != platform::ObjectResult::Ok && ready != platform::ObjectResult::AtMaximum) {
    std::_Exit(kChildStepFailed);
  }
  static_cast<ChannelBlock*>(view)->package[0] = 0;  // the block is mapped whole
  std::_Exit(kChildOk);
}
#endif

}  // namespace

int RunChildRole(int argc, char** argv) {
  if (argc < 4) return kChildUsage;
  const char* role = argv[2];
  const ChannelKey key = ParseKey(argv[3]);
  const long long argument = (argc > 4) ? std::atoll(argv[4]) : 1;
  if (std::strcmp(role, "post") == 0) return Post(key, static_cast<int>(argument));
  if (std::strcmp(role, "fetch") == 0) return Fetch(key, static_cast<int>(argument));
  if (std::strcmp(role, "shutdown") == 0) return RequestShutdown(key);
  if (std::strcmp(role, "serve") == 0) return ServeUntilKilled(key);
  if (std::strcmp(role, "serve-or-refuse") == 0) return ServeOrRefuse(key);
  if (std::strcmp(role, "hold-for") == 0) return HoldSlotFor(key, 0, argument, false);
  if (std::strcmp(role, "hold-for-after-shutdown") == 0) return HoldSlotFor(key, 0, argument, true);
  if (std::strcmp(role, "hold-ready-for") == 0) {
    return HoldSlotFor(key, ServerReadyEvent + 2, argument, false);
  }
  if (std::strcmp(role, "fetch-past-holder") == 0) return FetchPastHolder(key);
  if (std::strcmp(role, "await-request") == 0) return AwaitRequest(key);
  if (std::strcmp(role, "await-reply-number") == 0) return AwaitReplyNumber(key);
#ifdef _WIN32
  const int window = RunTakeWindowRole(argc, argv);
  return window != kChildUsage ? window : RunTakerRoomRole(argc, argv);
#else
  if (std::strcmp(role, "create-at-gate") == 0 && argc > 4) return CreateAtGate(key, argv[4]);
  return kChildUsage;
#endif
}

}  // namespace channeltest
