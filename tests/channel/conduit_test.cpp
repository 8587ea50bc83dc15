// Every ComConduit operation in one process, its failures included.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "channel_fixture.h"
#include "channel/package.h"
#include "child_process.h"
#include "platform/shared_memory.h"
#include "watchdog.h"

using namespace channeltest;

namespace {

unsigned Seed() { return static_cast<unsigned>(testsupport::MonotonicMs() & 0xFFFFF); }

class ConduitTest : public ::testing::Test {
 protected:
  void SetUp() override { key = UniqueKey(Seed()); }
  void TearDown() override { RetireAll(key); }
  ChannelKey key;
};

TEST(ObjectNames, FormedFromTheKey) {
  char name[kObjectNameSize];
  FormObjectName(kChannelKey, 'A', name);
  EXPECT_STREQ(name, "A3146");
  FormObjectName(kChannelKey, 'E', name);
  EXPECT_STREQ(name, "E3146");
  // Only the low 8 bits count, added to '0' in 8 bits.
  FormObjectName(ChannelKey{{0x0103, 0x0100, 9, 0x1FF}}, 'B', name);
  EXPECT_STREQ(name, "B309/");
}

TEST_F(ConduitTest, NewBlockReadsAsEmptyPackage) {
  ComConduit server;
  ASSERT_TRUE(server.StartServer(key));
  DataPackage got = Package({9, 9, 9, 9, 9});
  ASSERT_TRUE(server.GetData(got));
  EXPECT_EQ(got.element[0], 0);
  EXPECT_EQ(got.element[1], 0);
  EXPECT_EQ(got.element[2], 0);
  EXPECT_EQ(got.element[3], 0);
  EXPECT_EQ(got.element[4], 9) << "nothing past the terminator is written";
  EXPECT_TRUE(server.Shutdown());
}

TEST_F(ConduitTest, StartServerTwiceFailsAndKeepsTheStartedObject) {
  ComConduit server;
  ASSERT_TRUE(server.StartServer(key));
  ChannelBlock* block = server.GetBlock();
  EXPECT_FALSE(server.StartServer(key));
  EXPECT_FALSE(server.StartClient(key));
  EXPECT_EQ(server.GetBlock(), block);
  EXPECT_TRUE(server.SetData(Package({17, 1, 65, 83})));
  EXPECT_TRUE(server.Shutdown());
}

TEST_F(ConduitTest, StartClientWithoutServerFails) {
  ComConduit client;
  EXPECT_FALSE(client.StartClient(key));
  EXPECT_EQ(client.GetBlock(), nullptr);
  EXPECT_TRUE(client.Shutdown());
}

TEST_F(ConduitTest, StartClientWithMappingButNoSemaphoreFailsAndShutdownUnmaps) {
  char name[kObjectNameSize];
  FormObjectName(key, 'A', name);
  platform::ObjectHandle mapping = nullptr;
  ASSERT_EQ(platform::CreateSharedMemory(name, sizeof(ChannelBlock), &mapping),
            platform::ObjectResult::Ok);
  ComConduit client;
  EXPECT_FALSE(client.StartClient(key));
  EXPECT_EQ(client.GetBlock(), nullptr);
  DataPackage buffer = Package({1, 2, 3});
  EXPECT_FALSE(client.GetData(buffer));
  EXPECT_EQ(buffer.element[0], 1);
  EXPECT_TRUE(client.Shutdown());
  // Unmapped and closed: a start now begins from scratch.
  EXPECT_FALSE(client.StartClient(key));
  EXPECT_TRUE(client.Shutdown());
  platform::CloseSharedMemory(mapping);
}

TEST_F(ConduitTest, OperationsOnAnUnstartedObjectFail) {
  ComConduit idle;
  DataPackage buffer = Package({5, 6, 7});
  std::uint8_t flag = 7;
  EXPECT_FALSE(idle.GetData(buffer));
  EXPECT_EQ(buffer.element[0], 5);
  EXPECT_FALSE(idle.SetData(Package({17, 1, 65, 83})));
  EXPECT_FALSE(idle.CauseEvent(0));
  EXPECT_EQ(idle.WaitEvent(0, 0), WaitFailed);
  EXPECT_FALSE(idle.GetShutdownFlag(&flag));
  EXPECT_EQ(flag, 7);
  EXPECT_FALSE(idle.CauseShutdown());
  EXPECT_TRUE(idle.Shutdown());
  EXPECT_TRUE(idle.Shutdown());
}

TEST_F(ConduitTest, OperationsAfterShutdownFail) {
  ComConduit server;
  ASSERT_TRUE(server.StartServer(key));
  ASSERT_TRUE(server.Shutdown());
  EXPECT_EQ(server.GetBlock(), nullptr);
  EXPECT_FALSE(server.CauseEvent(0));
  EXPECT_EQ(server.WaitEvent(0, 0), WaitFailed);
  EXPECT_FALSE(server.CauseShutdown());
  EXPECT_TRUE(server.Shutdown());
}

TEST_F(ConduitTest, EventIndicesOutsideTheRangeFail) {
  ComConduit server;
  ASSERT_TRUE(server.StartServer(key));
  for (int index : {-1, 2, 1000}) {
    EXPECT_FALSE(server.CauseEvent(index)) << index;
    EXPECT_EQ(server.WaitEvent(index, 0), WaitFailed) << index;
  }
  EXPECT_EQ(SlotCount(key, 1), 0);
  EXPECT_EQ(SlotCount(key, 2), 0);
  EXPECT_EQ(SlotCount(key, 3), 0);
  EXPECT_TRUE(server.Shutdown());
}

TEST_F(ConduitTest, AnEventHoldsOneSignalAtMost) {
  ComConduit server;
  ASSERT_TRUE(server.StartServer(key));
  EXPECT_EQ(server.WaitEvent(ServerReadyEvent, 0), WaitFailed) << "nothing pending at start";
  EXPECT_TRUE(server.CauseEvent(ServerReadyEvent));
  EXPECT_TRUE(server.CauseEvent(ServerReadyEvent)) << "already signalled counts as success";
  EXPECT_EQ(server.WaitEvent(ServerReadyEvent, 0), WaitTaken);
  EXPECT_EQ(server.WaitEvent(ServerReadyEvent, 0), WaitFailed);
  EXPECT_EQ(server.WaitEvent(RequestEvent, 0), WaitFailed) << "events are separate";
  EXPECT_TRUE(server.Shutdown());
}

TEST_F(ConduitTest, WaitWithTimeLimitReturnsFailureWhenNothingComes) {
  ComConduit server;
  ASSERT_TRUE(server.StartServer(key));
  const std::int64_t start = testsupport::MonotonicMs();
  EXPECT_EQ(server.WaitEvent(RequestEvent, 60), WaitFailed);
  EXPECT_GE(testsupport::MonotonicMs() - start, 50) << "the wait must not give up early";
  EXPECT_TRUE(server.Shutdown());
}

TEST_F(ConduitTest, WaitWhileShutdownFlagIsSetReturnsTwoAndConsumes) {
  ComConduit server, client;
  ASSERT_TRUE(server.StartServer(key));
  ASSERT_TRUE(client.StartClient(key));
  std::uint8_t flag = 9;
  ASSERT_TRUE(client.GetShutdownFlag(&flag));
  EXPECT_EQ(flag, 0);
  ASSERT_TRUE(client.CauseShutdown());
  ASSERT_TRUE(server.GetShutdownFlag(&flag));
  EXPECT_EQ(flag, 1);
  // CauseShutdown signalled the spare semaphore, ready and request.
  EXPECT_EQ(SlotCount(key, 1), 1);
  {
    // The signals are given already: the wait without a limit returns at once.
    testsupport::Watchdog bound(10000, "WaitEvent(RequestEvent, kInfinite) after CauseShutdown");
    EXPECT_EQ(server.WaitEvent(RequestEvent, kInfinite), WaitShutdown);
  }
  EXPECT_EQ(client.WaitEvent(ServerReadyEvent, 0), WaitShutdown);
  EXPECT_EQ(client.WaitEvent(ServerReadyEvent, 0), WaitFailed) << "the signal was consumed";
  EXPECT_EQ(SlotCount(key, 0), 1) << "the lock is free again";
  EXPECT_TRUE(client.Shutdown());
  EXPECT_TRUE(server.Shutdown());
}

TEST_F(ConduitTest, SetDataAndGetDataCopyLengthPlusThreeAndATerminator) {
  ComConduit server, client;
  ASSERT_TRUE(server.StartServer(key));
  ASSERT_TRUE(client.StartClient(key));
  ChannelBlock* block = server.GetBlock();
  for (std::uint16_t& e : block->package) e = 0x7777;

  ASSERT_TRUE(client.SetData(Package({0, 0, 5})));
  EXPECT_EQ(block->package[2], 5);
  EXPECT_EQ(block->package[3], 0) << "terminator after 3 elements";
  EXPECT_EQ(block->package[4], 0x7777);

  const DataPackage request = Package({17, 1, 65, 83});
  ASSERT_TRUE(client.SetData(request));
  DataPackage got = Package({});
  ASSERT_TRUE(server.GetData(got));
  for (int i = 0; i < 4; ++i) EXPECT_EQ(got.element[i], request.element[i]) << i;
  EXPECT_EQ(got.element[4], 0);
  EXPECT_EQ(got.element[5], 0xEEEE) << "nothing past the terminator";
  EXPECT_TRUE(client.Shutdown());
  EXPECT_TRUE(server.Shutdown());
}

TEST_F(ConduitTest, LongestPackageFillsTheAreaExactly) {
  ComConduit server, client;
  ASSERT_TRUE(server.StartServer(key));
  ASSERT_TRUE(client.StartClient(key));
  const DataPackage request = LongRequest(kMaxPackageLength);
  ASSERT_TRUE(client.SetData(request));
  DataPackage got = Package({});
  ASSERT_TRUE(server.GetData(got));
  for (int i = 0; i < kMaxPackageElements; ++i) ASSERT_EQ(got.element[i], request.element[i]) << i;
  EXPECT_EQ(got.element[kPackageCapacity - 1], 0);
  EXPECT_EQ(server.GetBlock()->package[kPackageCapacity - 1], 0);
  EXPECT_TRUE(client.Shutdown());
  EXPECT_TRUE(server.Shutdown());
}

TEST_F(ConduitTest, LengthAbove128IsRefusedAndNothingIsTouched) {
  ComConduit server;
  ASSERT_TRUE(server.StartServer(key));
  ChannelBlock* block = server.GetBlock();
  ASSERT_TRUE(server.SetData(Package({17, 1, 65, 83})));

  for (std::uint16_t length : {129, 0xFF41, 0xFFFF}) {
    DataPackage tooLong = LongRequest(10);
    tooLong.element[1] = length;
    EXPECT_FALSE(server.SetData(tooLong)) << length;
    EXPECT_EQ(block->package[0], 17);
    EXPECT_EQ(block->package[1], 1);
    EXPECT_EQ(block->package[4], 0);

    block->package[1] = length;  // as a faulty writer might leave it
    DataPackage buffer = Package({4, 4, 4});
    EXPECT_FALSE(server.GetData(buffer)) << length;
    EXPECT_EQ(buffer.element[0], 4);
    EXPECT_EQ(buffer.element[3], 0xEEEE);
    block->package[1] = 1;
  }
  EXPECT_EQ(SlotCount(key, 0), 1) << "a refusal gives the lock back";
  EXPECT_TRUE(server.Shutdown());
}

TEST_F(ConduitTest, CauseShutdownOnClientEndSetsFlagAndSignalsThreeSemaphores) {
  ComConduit server, client;
  ASSERT_TRUE(server.StartServer(key));
  ASSERT_TRUE(client.StartClient(key));
  EXPECT_TRUE(client.CauseShutdown());
  EXPECT_EQ(server.GetBlock()->shutdownFlag, 1);
  for (int slot = 1; slot <= 3; ++slot) EXPECT_EQ(SlotCount(key, slot), 1) << slot;
  EXPECT_EQ(SlotCount(key, 0), 1);
  // Asking again keeps one signal each.
  EXPECT_TRUE(client.CauseShutdown());
  for (int slot = 1; slot <= 3; ++slot) EXPECT_EQ(SlotCount(key, slot), 1) << slot;
  EXPECT_TRUE(client.Shutdown());
  EXPECT_TRUE(server.Shutdown());
}

TEST_F(ConduitTest, ServerShutdownClosesEverythingSoClientsFail) {
  {
    ComConduit server;
    ASSERT_TRUE(server.StartServer(key));
    ComConduit client;
    ASSERT_TRUE(client.StartClient(key));
    EXPECT_TRUE(client.Shutdown());
    EXPECT_EQ(client.GetBlock(), nullptr);
    EXPECT_TRUE(server.Shutdown());
    EXPECT_EQ(server.GetBlock(), nullptr);
  }
  ComConduit late;
  EXPECT_FALSE(late.StartClient(key));
  EXPECT_EQ(OpenSlot(key, 0), nullptr);
}

TEST_F(ConduitTest, DestructionClosesAStartedServer) {
  { 
    ComConduit server;
    ASSERT_TRUE(server.StartServer(key));
  }
  ComConduit late;
  EXPECT_FALSE(late.StartClient(key));
}

// The objects a server left when it died, still held (here by this
// process's own handles, as by a client process) and in the worst state:
// the lock taken, the flag set, every other semaphore signalled. No server
// holds the channel, so no client end opens them, and a new server end
// takes them over and brings them to the start state.
TEST_F(ConduitTest, StartServerOnHeldObjectsRestoresTheStartState) {
  char name[kObjectNameSize];
  FormObjectName(key, 'A', name);
  platform::ObjectHandle mapping = nullptr;
  void* view = nullptr;
  ASSERT_EQ(platform::CreateSharedMemory(name, sizeof(ChannelBlock), &mapping),
            platform::ObjectResult::Ok);
  ASSERT_EQ(platform::MapSharedMemory(mapping, sizeof(ChannelBlock), &view),
            platform::ObjectResult::Ok);
  platform::ObjectHandle slots[4] = {};
  for (int slot = 0; slot < 4; ++slot) {
    FormObjectName(key, static_cast<char>('B' + slot), name);
    ASSERT_EQ(platform::CreateNamedSemaphore(name, 1, 1, &slots[slot]), platform::ObjectResult::Ok);
  }
  ASSERT_EQ(platform::WaitNamedSemaphore(slots[0], 0), platform::ObjectResult::Ok);  // lock taken
  ChannelBlock* left = static_cast<ChannelBlock*>(view);
  left->SetReplyNumber(0xDEADBEEF);
  left->shutdownFlag = 1;
  const std::uint16_t request[] = {17, 1, 65, 83, 0};
  for (int i = 0; i < 5; ++i) left->package[i] = request[i];

  ComConduit holder;
#ifndef _WIN32
  // Win32 has no such look: there the objects go with their last handle,
  // and clients hold theirs for one call only.
  EXPECT_FALSE(holder.StartClient(key)) << "no server holds these objects";
  EXPECT_TRUE(holder.Shutdown());
#endif

  ComConduit& second = *new ComConduit;
  std::unique_ptr<ComConduit> ownsSecond(&second);
#ifdef _WIN32
  // The server's claim is a mutex, which only the thread that took it may
  // let go of.
  ASSERT_TRUE(second.StartServer(key));
#else
  // A start that kept the lock taken would wait for it for ever: it is
  // given 10 s on a thread of its own (left behind, with its object, when it
  // hangs), so that the fault fails this case instead of the suite.
  auto started = std::make_shared<std::promise<bool>>();
  std::future<bool> done = started->get_future();
  std::thread([&second, key = key, started] { started->set_value(second.StartServer(key)); })
      .detach();
  if (done.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    static_cast<void>(ownsSecond.release());  // the hung start still uses it
    FAIL() << "StartServer waits for a lock that a dead taker left";
  }
  ASSERT_TRUE(done.get());
#endif
  ASSERT_EQ(SlotCount(key, 0), 1) << "lock free";
  // Stale request signals are dropped; the ready signal is the server's to
  // give (below), whatever was left of it.
  for (int slot = 3; slot <= 3; ++slot) EXPECT_EQ(SlotCount(key, slot), 0) << slot;
  ChannelBlock* block = second.GetBlock();
  EXPECT_EQ(block->ReplyNumber(), 0u);
  EXPECT_EQ(block->shutdownFlag, 0);
  // The request a dead server left is not taken for a reply: the area
  // holds the empty package, which fails the reply test.
  EXPECT_EQ(block->package[0], 0);
  EXPECT_EQ(block->package[1], 0);
  EXPECT_EQ(block->package[2], 0);
  DataPackage stored = {};
  ASSERT_TRUE(second.GetData(stored));
  EXPECT_FALSE(IsAcceptedReply(stored)) << "the left request passed for a reply";
  ASSERT_TRUE(second.CauseEvent(ServerReadyEvent));
  ASSERT_TRUE(holder.StartClient(key));
  EXPECT_EQ(holder.WaitEvent(ServerReadyEvent, 0), WaitTaken);
  EXPECT_EQ(holder.WaitEvent(ServerReadyEvent, 0), WaitFailed) << "exactly one ready signal";
  EXPECT_TRUE(holder.Shutdown());

  // While it serves, another server end is refused and touches nothing.
  left->SetReplyNumber(0x5EED);
  ComConduit third;
  EXPECT_FALSE(third.StartServer(key));
  EXPECT_TRUE(third.RefusedForAnotherServer());
  EXPECT_EQ(left->ReplyNumber(), 0x5EEDu);
  EXPECT_EQ(SlotCount(key, 2), 0) << "the taken ready signal stays taken";
  EXPECT_TRUE(second.Shutdown());

  for (platform::ObjectHandle slot : slots) platform::CloseNamedSemaphore(slot);
  platform::UnmapSharedMemory(view, sizeof(ChannelBlock));
  platform::CloseSharedMemory(mapping);
}

}  // namespace

namespace {

// A lock that its holder never gives back (it died, or is stopped): every
// operation of a client end that needs it gives up after kClientLockWaitMs
// and touches nothing.
TEST_F(ConduitTest, ClientEndGivesUpOnALockNeverGivenBackAndTouchesNothing) {
  ComConduit server, client;
  ASSERT_TRUE(server.StartServer(key));
  ASSERT_TRUE(server.SetData(Package({0, 1, 42, 0})));
  ASSERT_TRUE(server.CauseEvent(ServerReadyEvent));
  ASSERT_TRUE(client.StartClient(key));
  platform::ObjectHandle lock = OpenSlot(key, 0);
  ASSERT_NE(lock, nullptr);
  ASSERT_EQ(platform::WaitNamedSemaphore(lock, 0), platform::ObjectResult::Ok);

  // Each waited for the lock (clock rounding aside) before it failed.
  const std::int64_t waited = kClientLockWaitMs - 100;
  std::int64_t start = testsupport::MonotonicMs();
  DataPackage buffer = Package({9, 9, 9, 9, 9});
  EXPECT_FALSE(client.GetData(buffer));
  EXPECT_GE(testsupport::MonotonicMs() - start, waited);
  EXPECT_EQ(buffer.element[0], 9);
  EXPECT_EQ(buffer.element[4], 9);

  start = testsupport::MonotonicMs();
  EXPECT_FALSE(client.SetData(Package({17, 1, 5, 23})));
  EXPECT_GE(testsupport::MonotonicMs() - start, waited);
  EXPECT_EQ(server.GetBlock()->package[2], 42);

  // The readiness test takes the ready signal, then cannot read the flag:
  // it gives the signal back, or no one could post again.
  start = testsupport::MonotonicMs();
  EXPECT_EQ(client.WaitEvent(ServerReadyEvent, 0), WaitFailed);
  EXPECT_GE(testsupport::MonotonicMs() - start, waited);
  EXPECT_EQ(SlotCount(key, 2), 1) << "the ready signal given back";

  start = testsupport::MonotonicMs();
  EXPECT_FALSE(client.CauseShutdown());
  EXPECT_GE(testsupport::MonotonicMs() - start, waited);
  EXPECT_EQ(server.GetBlock()->shutdownFlag, 0);
  EXPECT_EQ(SlotCount(key, 1), 0) << "events signalled by a shutdown that failed";
  EXPECT_EQ(SlotCount(key, 3), 0) << "events signalled by a shutdown that failed";

  // Given back, the lock serves the client end again.
  ASSERT_EQ(platform::ReleaseNamedSemaphore(lock), platform::ObjectResult::Ok);
  platform::CloseNamedSemaphore(lock);
  EXPECT_TRUE(client.GetData(buffer));
  EXPECT_EQ(buffer.element[2], 42);
  EXPECT_TRUE(client.Shutdown());
  EXPECT_TRUE(server.Shutdown());
}

}  // namespace

#ifndef _WIN32
// A claim held on the block's name in /dev/shm while the runtime folder
// qualifies: a server there is another server, even when it starts after
// its own look before the port, and it makes nothing in its own place.
TEST(ConduitPlaces, StartServerIsRefusedBesideAClaimInAnotherPlace) {
  if (!platform::PlaceUsable(platform::ObjectPlace::Own)) {
    GTEST_SKIP() << "no runtime folder of this user qualifies (run under scripts/isolated)";
  }
  const ChannelKey key = UniqueKey(Seed());
  char block[kObjectNameSize];
  FormObjectName(key, kMappingLetter, block);
  char shared[platform::kPlacedNameSize];
  char own[platform::kPlacedNameSize];
  ASSERT_TRUE(platform::PlaceName(platform::ObjectPlace::Shared, block, shared));
  ASSERT_TRUE(platform::PlaceName(platform::ObjectPlace::Own, block, own));
  platform::ObjectHandle claim = nullptr;
  ASSERT_EQ(platform::ClaimObject(shared, &claim), platform::ObjectResult::Ok);
  ComConduit server;
  EXPECT_FALSE(server.StartServer(key));
  EXPECT_EQ(server.LastStartFailure(), StartFailure::AnotherServer);
  EXPECT_NE(access(own, F_OK), 0) << own << " made beside the other server";
  platform::LetGoOfClaim(claim);
  platform::RetireObjectName(shared);
  ASSERT_TRUE(server.StartServer(key)) << "alone, it starts in its own place";
  EXPECT_EQ(server.Place(), platform::ObjectPlace::Own);
  EXPECT_EQ(access(own, F_OK), 0);
  server.Shutdown();
}
#endif
