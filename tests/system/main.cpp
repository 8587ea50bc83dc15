// The robustness suites, and the roles this program plays when a test starts
// it again as a child (a process that can be killed at a chosen moment):
//   --child hold-lock               open the channel, take the lock
//   --child post-hold-lock e0,...   post the package as a client does, but
//                                   take the lock before signalling it
//   --child take-ready              open the channel, take the ready signal
//                                   as a poster does first
//   --child post-unsignalled e0,... post the package as a client does, but
//                                   stop before signalling it
//   --child squat                   create the mapping's name first (run as
//                                   another user)
//   --child forked-take WHAT WHO    open and close the channel as a session's
//                                   calls do, fork, and take WHAT (ready or
//                                   lock) in WHO (parent or child), the other
//                                   leaving the channel alone; prints
//                                   "taken <taker's pid> <other's pid>"
// Each prints one line once it is in place, then waits until its standard
// input ends (or it is killed); squat then removes its name.
//   --child send-mode-poster P MS   post for MS ms as fast as it can, the way
//                                   the extension's send mode does; prints
//                                   each accepted request's two sequence
//                                   elements, then the count of refusals
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "channel/conduit.h"
#include "child_process.h"
#include "channel_probe.h"
#include "platform/named_semaphores.h"
#include "platform/object_names.h"
#include "platform/shared_memory.h"

namespace {

constexpr int kRoleFailed = 3;
constexpr int kRoleUsage = 64;
constexpr std::uint32_t kRoleWaitMs = 5000;

void AnnounceAndWait(const char* line) {
  std::printf("%s\n", line);
  std::fflush(stdout);
  while (std::fgetc(stdin) != EOF) {
  }
}

// Takes semaphore slot 0, the lock, directly: no channel operation leaves
// it taken, so only a process that dies inside one would.
bool TakeLock(platform::ObjectHandle* lock) {
  char name[kObjectNameSize];
  FormObjectName(kChannelKey, 'B', name);
  return platform::OpenNamedSemaphore(name, lock) == platform::ObjectResult::Ok &&
         platform::WaitNamedSemaphore(*lock, kRoleWaitMs) == platform::ObjectResult::Ok;
}

std::vector<int> ParseElements(const char* text) {
  std::vector<int> elements;
  while (*text) {
    char* end = nullptr;
    elements.push_back(static_cast<int>(std::strtol(text, &end, 10)));
    text = (*end == ',') ? end + 1 : end;
    if (end == text && *end != '\0') break;
  }
  return elements;
}

// One channel object per post, opened and closed around it, as a MATLAB
// call does. Prints "accepted H L" per post and "refused N unexpected M".
int RunSendModePoster(int poster, int durationMs) {
  const std::int64_t deadline = testsupport::MonotonicMs() + durationMs;
  long refused = 0;
  long unexpected = 0;
  std::vector<int> accepted;
  for (int sequence = 0; sequence < 65536 && testsupport::MonotonicMs() < deadline;) {
    const int high = sequence / 256;
    const int low = sequence % 256;
    const DataPackage request = robusttest::Request(ShortReplyCommand, {poster, high, low});
    ComConduit channel;
    if (!channel.StartClient(kChannelKey)) {
      ++unexpected;
      channel.Shutdown();
      continue;
    }
    const int ready = channel.WaitEvent(ServerReadyEvent, 0);
    if (ready == WaitTaken) {
      if (channel.SetData(request) && channel.CauseEvent(RequestEvent)) {
        accepted.push_back(sequence++);
      } else {
        ++unexpected;
      }
    } else if (ready == WaitFailed) {
      ++refused;
    } else {
      ++unexpected;
    }
    if (!channel.Shutdown()) ++unexpected;
  }
  for (int sequence : accepted) std::printf("accepted %d %d\n", sequence / 256, sequence % 256);
  std::printf("refused %ld unexpected %ld\n", refused, unexpected);
  return 0;
}

// A session's process that forks between two calls: the parent's kept
// descriptors and its token's lock go with the fork unless the child lets
// go of its copies.
int RunForkedTake(const std::string& what, const std::string& who) {
  for (int call = 0; call < 3; ++call) {
    ComConduit earlier;
    if (!earlier.StartClient(kChannelKey)) return kRoleFailed;
    earlier.Shutdown();
  }
  const pid_t parent = getpid();
  const pid_t child = fork();
  if (child < 0) return kRoleFailed;
  const bool takesHere = (child == 0) == (who == "child");
  if (takesHere) {
    ComConduit channel;
    platform::ObjectHandle lock = nullptr;
    if (!channel.StartClient(kChannelKey)) return kRoleFailed;
    if (what == "lock" ? !TakeLock(&lock)
                       : channel.WaitEvent(ServerReadyEvent, kRoleWaitMs) != WaitTaken) {
      return kRoleFailed;
    }
    const pid_t other = child == 0 ? parent : child;
    const std::string taken =
        "taken " + std::to_string(getpid()) + " " + std::to_string(other);
    AnnounceAndWait(taken.c_str());
    return 0;
  }
  while (std::fgetc(stdin) != EOF) {
  }
  return 0;
}

int RunRole(int argc, char** argv) {
  if (argc < 3) return kRoleUsage;
  const std::string role = argv[2];
  if (role == "hold-lock") {
    ComConduit channel;
    platform::ObjectHandle lock = nullptr;
    if (!channel.StartClient(kChannelKey) || !TakeLock(&lock)) return kRoleFailed;
    AnnounceAndWait("held");
    return 0;
  }
  if (role == "take-ready") {
    ComConduit channel;
    if (!channel.StartClient(kChannelKey) ||
        channel.WaitEvent(ServerReadyEvent, kRoleWaitMs) != WaitTaken) {
      return kRoleFailed;
    }
    AnnounceAndWait("taken");
    return 0;
  }
  if (role == "post-unsignalled" && argc == 4) {
    ComConduit channel;
    const DataPackage request = robusttest::Package(ParseElements(argv[3]));
    if (!channel.StartClient(kChannelKey) ||
        channel.WaitEvent(ServerReadyEvent, kRoleWaitMs) != WaitTaken ||
        !channel.SetData(request)) {
      return kRoleFailed;
    }
    AnnounceAndWait("stored");
    return 0;
  }
  if (role == "post-hold-lock" && argc == 4) {
    ComConduit channel;
    platform::ObjectHandle lock = nullptr;
    const DataPackage request = robusttest::Package(ParseElements(argv[3]));
    if (!channel.StartClient(kChannelKey) ||
        channel.WaitEvent(ServerReadyEvent, kRoleWaitMs) != WaitTaken ||
        !channel.SetData(request) || !TakeLock(&lock) || !channel.CauseEvent(RequestEvent)) {
      return kRoleFailed;
    }
    AnnounceAndWait("held");
    return 0;
  }
  if (role == "squat") {
    char name[kObjectNameSize];
    FormObjectName(kChannelKey, kMappingLetter, name);
    platform::ObjectHandle mapping = nullptr;
    if (platform::CreateSharedMemory(name, sizeof(ChannelBlock), &mapping) !=
        platform::ObjectResult::Ok) {
      return kRoleFailed;
    }
    AnnounceAndWait("squatted");
    platform::CloseSharedMemory(mapping);
    platform::RetireObjectName(name);
    return 0;
  }
  if (role == "forked-take" && argc == 5) return RunForkedTake(argv[3], argv[4]);
  if (role == "send-mode-poster" && argc == 5) {
    return RunSendModePoster(std::atoi(argv[3]), std::atoi(argv[4]));
  }
  return kRoleUsage;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "--child") == 0) return RunRole(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
