/*
 * Looks at and drives the live channel from a test process. The state reading and the ready wait
 * go straight to the named semaphores, while posting, fetching and asking for shutdown each open a
 * ComConduit of their own and close it before returning, so no handle outlives a call. One
 * exchange is a Post followed by a Fetch: the post keeps the ready signal it took, and the fetch
 * waits for the next one before it copies the reply. The remaining functions build packages and
 * read them without touching the channel.
 */
#include "channel_probe.h"

#include "platform/named_semaphores.h"

namespace robusttest {
namespace {

// Takes every pending signal (at most two, to see a count above the
// maximum) and gives them back.
int CountSignals(char letter, bool readFlag, int* flag) {
  char name[kObjectNameSize];
  FormObjectName(kChannelKey, letter, name);
  platform::ObjectHandle semaphore = nullptr;
  if (platform::OpenNamedSemaphore(name, &semaphore) != platform::ObjectResult::Ok) return -1;
  int taken = 0;
  // The zero wait makes an empty semaphore end the loop at once, so 0, 1 or 2 comes back; 2 tells
  // a test that a signal was given once too often.
  while (taken < 2 && platform::WaitNamedSemaphore(semaphore, 0) == platform::ObjectResult::Ok) {
    ++taken;
    // Holding the lock: the flag can be read without waiting for it.
    if (readFlag && taken == 1) {
      ComConduit channel;
      if (channel.StartClient(kChannelKey) && channel.GetBlock() != nullptr) {
        *flag = channel.GetBlock()->shutdownFlag;
      }
      channel.Shutdown();
    }
  }
  // For the lock this is also its release, so the flag has to be read before this point.
  for (int i = 0; i < taken; ++i) platform::ReleaseNamedSemaphore(semaphore);
  platform::CloseNamedSemaphore(semaphore);
  return taken;
}

}  // namespace

ChannelState ReadChannelState() {
  ChannelState state;
  // The flag is written only once the lock has been taken, so it stays -1 when the lock is held
  // elsewhere or cannot be opened.
  state.lock = CountSignals('B', true, &state.flag);
  state.spare = CountSignals('C', false, nullptr);
  state.ready = CountSignals('D', false, nullptr);
  state.request = CountSignals('E', false, nullptr);
  return state;
}

std::string Describe(const ChannelState& state) {
  return "lock=" + std::to_string(state.lock) + " spare=" + std::to_string(state.spare) +
         " ready=" + std::to_string(state.ready) + " request=" + std::to_string(state.request) +
         " flag=" + std::to_string(state.flag);
}

bool IsStartState(const ChannelState& state) {
  return state.lock == 1 && state.spare == 0 && state.ready == 1 && state.request == 0 &&
         state.flag == 0;
}

bool AwaitReady(std::uint32_t waitMs) {
  // On the semaphore itself: WaitEvent would then read the flag under a
  // lock that may be held by a dead process, and fail after its bound.
  char name[kObjectNameSize];
  FormObjectName(kChannelKey, 'D', name);
  platform::ObjectHandle ready = nullptr;
  if (platform::OpenNamedSemaphore(name, &ready) != platform::ObjectResult::Ok) return false;
  const bool taken = platform::WaitNamedSemaphore(ready, waitMs) == platform::ObjectResult::Ok;
  // Given back only if taken: a release after a time-out would add a signal, and two posters could
  // then go ahead at once.
  if (taken) platform::ReleaseNamedSemaphore(ready);
  platform::CloseNamedSemaphore(ready);
  return taken;
}

PostOutcome Post(const DataPackage& request, std::uint32_t waitMs) {
  ComConduit channel;
  if (!channel.StartClient(kChannelKey)) {
    channel.Shutdown();
    return PostOutcome::Failed;
  }
  PostOutcome outcome = PostOutcome::NotReady;
  if (channel.WaitEvent(ServerReadyEvent, waitMs) == WaitTaken) {
    // The package is stored before the request is signalled, since the signal lets the server read
    // it.
    outcome = (channel.SetData(request) && channel.CauseEvent(RequestEvent)) ? PostOutcome::Posted
                                                                             : PostOutcome::Failed;
  }
  // A failed close overrides even Posted, so Failed does not prove that no request was signalled.
  if (!channel.Shutdown()) outcome = PostOutcome::Failed;
  return outcome;
}

bool Fetch(DataPackage& reply, std::uint32_t waitMs) {
  ComConduit channel;
  if (!channel.StartClient(kChannelKey)) {
    channel.Shutdown();
    return false;
  }
  // The copy comes before the signal, which would let the next poster overwrite the reply.
  const bool fetched = channel.WaitEvent(ServerReadyEvent, waitMs) == WaitTaken &&
                       channel.GetData(reply) && channel.CauseEvent(ServerReadyEvent);
  // Shutdown stands first so that it runs even when the fetch failed.
  return channel.Shutdown() && fetched;
}

bool RequestShutdown() {
  ComConduit channel;
  if (!channel.StartClient(kChannelKey)) {
    channel.Shutdown();
    return false;
  }
  const bool caused = channel.CauseShutdown();
  return channel.Shutdown() && caused;
}

DataPackage Package(const std::vector<int>& elements) {
  DataPackage package = {};
  // Elements beyond the capacity are dropped, and each value is cut to 16 bits: -1 is stored as
  // 65535.
  for (std::size_t i = 0; i < elements.size() && i < kPackageCapacity; ++i) {
    package.element[i] = static_cast<std::uint16_t>(elements[i]);
  }
  return package;
}

DataPackage Request(std::uint16_t command, const std::vector<int>& payload) {
  std::vector<int> elements = {command, static_cast<int>(payload.size())};
  elements.insert(elements.end(), payload.begin(), payload.end());
  int sum = 0;
  for (int element : elements) sum += element;
  // The sum takes in command and length too: command 17 with payload 200, 100 gives 17 + 2 + 300 =
  // 319, so 63 is appended.
  elements.push_back(sum % 256);
  return Package(elements);
}

std::vector<int> Elements(const DataPackage& package) {
  std::vector<int> elements;
  const int count = PackageElementCount(package.element[1]);
  for (int i = 0; i < count && i < kPackageCapacity; ++i) elements.push_back(package.element[i]);
  return elements;
}

bool IsWellFormedReply(const DataPackage& package) {
  const int length = package.element[1];
  // The length is tested first, so an oversized one is rejected before the terminator is looked
  // up; with length 1 the terminator is element 4.
  return package.element[0] == 0 && length <= kMaxPackageLength &&
         package.element[PackageElementCount(package.element[1])] == 0;
}

}  // namespace robusttest
