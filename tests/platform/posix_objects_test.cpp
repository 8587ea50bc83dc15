// What the POSIX named objects promise beyond Win32's: owner-only access
// whatever the umask, safe creation by two processes at once, a waiter
// asleep in another process woken by a release, and a server's claim that
// a look never disturbs.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include "channel_fixture.h"
#include "object_files.h"
#include "child_process.h"
#include "child_roles.h"
#include "platform/shared_memory.h"
#include "process_watch.h"

using namespace channeltest;

namespace {

// A watchdog only: what it guards takes milliseconds, and a failure is a
// hang that this turns into a verdict.
constexpr std::uint32_t kWatchdogMs = 20000;

// Waits for the child's end; one that outlives the watchdog is killed.
int FinishChild(testsupport::ChildHandle child) {
  const int code = testsupport::WaitChild(child, kWatchdogMs);
  if (code == -1) testsupport::KillChild(child);
  return code;
}

mode_t ModeOf(const ChannelKey& key, char letter) {
  char name[kObjectNameSize];
  FormObjectName(key, letter, name);
  struct stat info;
  if (stat((testsupport::ObjectFile(name)).c_str(), &info) != 0) return 0;
  return info.st_mode & 0777;
}

TEST(PosixObjects, CreatedOwnerOnlyWhateverTheUmask) {
  for (mode_t mask : {mode_t(0), mode_t(022), mode_t(0277)}) {
    const ChannelKey key = UniqueKey(static_cast<unsigned>(mask) + 5000);
    const mode_t saved = umask(mask);
    ComConduit server;
    const bool started = server.StartServer(key);
    umask(saved);
    ASSERT_TRUE(started) << "umask " << mask;
    for (char letter = 'A'; letter <= 'F'; ++letter) {
      EXPECT_EQ(ModeOf(key, letter), mode_t(0600)) << letter << " umask " << mask;
    }
    EXPECT_TRUE(server.Shutdown());
  }
}

TEST(PosixObjects, ServerShutdownRemovesTheNames) {
  const ChannelKey key = UniqueKey(6000);
  ComConduit server;
  ASSERT_TRUE(server.StartServer(key));
  ASSERT_TRUE(server.Shutdown());
  for (char letter = 'A'; letter <= 'F'; ++letter) EXPECT_EQ(ModeOf(key, letter), mode_t(0)) << letter;
}

TEST(PosixObjects, AnObjectOpenToOthersIsNotTrusted) {
  const ChannelKey key = UniqueKey(7000);
  char name[kObjectNameSize];
  FormObjectName(key, 'A', name);
  platform::ObjectHandle mapping = nullptr;
  ASSERT_EQ(platform::CreateSharedMemory(name, 272, &mapping), platform::ObjectResult::Ok);
  ASSERT_EQ(chmod((testsupport::ObjectFile(name)).c_str(), 0666), 0);
  ComConduit server, client;
  EXPECT_FALSE(server.StartServer(key));
  EXPECT_FALSE(client.StartClient(key));
  platform::CloseSharedMemory(mapping);
  RetireAll(key);
}

TEST(PosixObjects, TwoProcessesCreatingAtOnceShareOneWorkingObject) {
  for (int round = 0; round < 20; ++round) {
    const ChannelKey key = UniqueKey(8000 + round);
    const std::string keyText = KeyArgument(key);
    // Both creators block on one gate and are let go by one close.
    testsupport::StartGate gate;
    ASSERT_TRUE(gate.Made());
    const std::string token = gate.Token();
    std::vector<testsupport::ChildHandle> children;
    for (int i = 0; i < 2; ++i) {
      const char* args[] = {"--child", "create-at-gate", keyText.c_str(), token.c_str()};
      children.push_back(testsupport::SpawnChild(testsupport::SelfPath(), args, 4));
      ASSERT_NE(children.back(), nullptr);
    }
    for (testsupport::ChildHandle child : children) {
      const bool atTheGate = testsupport::AwaitBlockedCall(
          testsupport::ProcessIdOf(child),
          [&](const testsupport::BlockedCall& c) { return IsReadOf(c, gate.ReadFd()); },
          kWatchdogMs);
      if (!atTheGate) {
        for (testsupport::ChildHandle c : children) testsupport::KillChild(c);
        FAIL() << "a creator never reached the gate, round " << round;
      }
    }
    gate.Open();
    for (testsupport::ChildHandle child : children) {
      EXPECT_EQ(FinishChild(child), kChildOk) << "round " << round;
    }
    // Both signalled the ready event of one semaphore of maximum 1.
    platform::ObjectHandle ready = OpenSlot(key, 2);
    ASSERT_NE(ready, nullptr) << "round " << round;
    EXPECT_EQ(platform::WaitNamedSemaphore(ready, 0), platform::ObjectResult::Ok) << "round " << round;
    EXPECT_EQ(platform::WaitNamedSemaphore(ready, 0), platform::ObjectResult::TimedOut)
        << "round " << round;
    platform::CloseNamedSemaphore(ready);
    EXPECT_EQ(SlotCount(key, 0), 1) << "round " << round;
    for (int slot : {1, 3}) EXPECT_EQ(SlotCount(key, slot), 0) << slot << " round " << round;
    RetireAll(key);
  }
}

TEST(PosixObjects, AWaiterAsleepInAnotherProcessIsWoken) {
  const ChannelKey key = UniqueKey(9000);
  ComConduit server;
  ASSERT_TRUE(server.StartServer(key));
  const std::string keyText = KeyArgument(key);
  // The waiter waits for the request event without a time limit: only a
  // wake can end its wait.
  const char* args[] = {"--child", "await-request", keyText.c_str()};
  testsupport::ChildHandle waiter = testsupport::SpawnChild(testsupport::SelfPath(), args, 3);
  ASSERT_NE(waiter, nullptr);
  // Released only once it sleeps on that semaphore, so that the release
  // must wake it.
  char requestName[kObjectNameSize];
  FormObjectName(key, static_cast<char>(kMappingLetter + 1 + RequestEvent + 2), requestName);
  const int pid = testsupport::ProcessIdOf(waiter);
  const bool asleep = testsupport::AwaitBlockedCall(
      pid,
      [&](const testsupport::BlockedCall& c) {
        return testsupport::IsSharedFutexWaitOn(pid, c, requestName);
      },
      kWatchdogMs);
  if (!asleep) testsupport::KillChild(waiter);
  ASSERT_TRUE(asleep) << "the waiter never went to sleep on the semaphore";
  ASSERT_TRUE(server.CauseEvent(RequestEvent));
  EXPECT_EQ(FinishChild(waiter), kChildOk) << "the waiter was not woken";
  EXPECT_EQ(SlotCount(key, 3), 0) << "the waiter took the signal";
  EXPECT_TRUE(server.Shutdown());
}

}  // namespace
