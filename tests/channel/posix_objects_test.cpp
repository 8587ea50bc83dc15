// What the POSIX named objects promise beyond Win32's: owner-only access
// whatever the umask, and safe creation by two processes at once.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include "channel_fixture.h"
#include "child_process.h"
#include "child_roles.h"

using namespace channeltest;

namespace {

// Checks the channel's named objects through their files in /dev/shm. ModeOf forms the name for
// one key and letter and returns its nine permission bits, or 0 when stat fails, which the tests
// read as a name that is gone. The tests run ComConduit ends in this process and, where a second
// process matters, spawn this same program in a child role and judge it by its exit code. Each
// test gives UniqueKey numbers of its own.
mode_t ModeOf(const ChannelKey& key, char letter) {
  char name[kObjectNameSize];
  FormObjectName(key, letter, name);
  struct stat info;
  if (stat((std::string("/dev/shm/") + name).c_str(), &info) != 0) return 0;
  return info.st_mode & 0777;
}

TEST(PosixObjects, CreatedOwnerOnlyWhateverTheUmask) {
  // Mask 0 lets through every bit a create asks for, while 0277 would cut a plain create with 0600
  // down to 0400, so both extra and missing bits show.
  for (mode_t mask : {mode_t(0), mode_t(022), mode_t(0277)}) {
    const ChannelKey key = UniqueKey(static_cast<unsigned>(mask) + 5000);
    const mode_t saved = umask(mask);
    ComConduit server;
    const bool started = server.StartServer(key);
    // The umask belongs to the whole process, so it is restored before the ASSERT, which may leave
    // the test early.
    umask(saved);
    ASSERT_TRUE(started) << "umask " << mask;
    for (char letter = 'A'; letter <= 'E'; ++letter) {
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
  for (char letter = 'A'; letter <= 'E'; ++letter) EXPECT_EQ(ModeOf(key, letter), mode_t(0)) << letter;
}

TEST(PosixObjects, AnObjectOpenToOthersIsNotTrusted) {
  const ChannelKey key = UniqueKey(7000);
  char name[kObjectNameSize];
  FormObjectName(key, 'A', name);
  platform::ObjectHandle mapping = nullptr;
  ASSERT_EQ(platform::CreateSharedMemory(name, 272, &mapping), platform::ObjectResult::Ok);
  // The object exists with the right name before either end starts; only its mode differs, so the
  // refusals below come from that.
  ASSERT_EQ(chmod((std::string("/dev/shm/") + name).c_str(), 0666), 0);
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
    // Both children get the same instant, 30 ms ahead, so that the time each takes to start does
    // not decide which creates first.
    const std::string at = std::to_string(testsupport::MonotonicMs() + 30);
    std::vector<testsupport::ChildHandle> children;
    for (int i = 0; i < 2; ++i) {
      const char* args[] = {"--child", "create-at", keyText.c_str(), at.c_str()};
      children.push_back(testsupport::SpawnChild(testsupport::SelfPath(), args, 4));
    }
    for (testsupport::ChildHandle child : children) {
      EXPECT_EQ(testsupport::WaitChild(child, 10000), kChildOk) << "round " << round;
    }
    // Both signalled the ready event of one semaphore of maximum 1.
    ComConduit client;
    ASSERT_TRUE(client.StartClient(key)) << "round " << round;
    EXPECT_EQ(client.WaitEvent(ServerReadyEvent, 0), WaitTaken) << "round " << round;
    // Two signals leave one count: the first wait takes it, and this one finds none.
    EXPECT_EQ(client.WaitEvent(ServerReadyEvent, 0), WaitFailed) << "round " << round;
    EXPECT_EQ(SlotCount(key, 0), 1) << "round " << round;
    EXPECT_TRUE(client.Shutdown());
    RetireAll(key);
  }
}

TEST(PosixObjects, AWaiterInAnotherProcessIsWoken) {
  const ChannelKey key = UniqueKey(9000);
  ComConduit server;
  ASSERT_TRUE(server.StartServer(key));
  const std::string keyText = KeyArgument(key);
  // The child blocks on the ready event's semaphore until we release it.
  const char* args[] = {"--child", "fetch", keyText.c_str(), "0"};
  ASSERT_TRUE(server.SetData(ExpectedReply(0)));
  testsupport::ChildHandle child = testsupport::SpawnChild(testsupport::SelfPath(), args, 4);
  // fetch takes the signal with a zero wait, so it must be there first.
  ASSERT_TRUE(server.CauseEvent(ServerReadyEvent));
  EXPECT_EQ(testsupport::WaitChild(child, 10000), kChildOk);
  platform::ObjectHandle request = OpenSlot(key, 3);
  ASSERT_NE(request, nullptr);
  platform::ObjectResult waited = platform::ObjectResult::Failed;
  testsupport::ChildHandle poster = nullptr;
  {
    const char* postArgs[] = {"--child", "post", keyText.c_str(), "1"};
    // The first child's fetch has used up the earlier signal, so the poster needs a new one.
    ASSERT_TRUE(server.CauseEvent(ServerReadyEvent));
    poster = testsupport::SpawnChild(testsupport::SelfPath(), postArgs, 4);
    // The bound of 10 s makes a missed wake a failed check, not a hung test.
    waited = platform::WaitNamedSemaphore(request, 10000);  // sleeps in the futex
  }
  EXPECT_EQ(waited, platform::ObjectResult::Ok);
  EXPECT_EQ(testsupport::WaitChild(poster, 10000), kChildOk);
  platform::CloseNamedSemaphore(request);
  EXPECT_TRUE(server.Shutdown());
}

}  // namespace
