// mexFunction against a server end of the channel held by this test, so
// that every transaction path and its effect on the channel can be looked at
// directly; and the heap blocks one call takes, counted through the
// sanitizer's allocation hooks (the native suite runs under AddressSanitizer).
#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

#include "channel/conduit.h"
#include "gateway_cases.h"

using namespace gatewaytest;

// Declared weak so that the program also links without the sanitizer runtime. The address is then
// null, which the allocation test checks before it calls the function.
extern "C" int __sanitizer_install_malloc_and_free_hooks(
    void (*allocated)(const volatile void*, std::size_t), void (*freed)(const volatile void*))
    __attribute__((weak));

namespace {

const std::string kNotReady = "Server is not ready. Start the server application.\n";

// The package starts zeroed, so the elements after the listed ones read as 0 and a terminator need
// not be spelled out. The list length is not checked and must fit the element array.
DataPackage Package(std::initializer_list<std::uint16_t> elements) {
  DataPackage package = {};
  int i = 0;
  for (std::uint16_t element : elements) package.element[i++] = element;
  return package;
}

// Each test starts its own server end and shuts it down afterwards, so signals, the shutdown flag
// and the stored package do not carry over. The extension runs in the same process and reaches the
// block through the channel, while the tests look at it through `server`.
class InProcessChannel : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.StartServer(kChannelKey)) << "is another server running?";
  }
  void TearDown() override { EXPECT_TRUE(server.Shutdown()); }

  // Mode 1 posts a request. The status comes back in `first`: 0 when posted, 2 when the ready
  // signal or the shutdown flag stops it.
  Outcome Send(std::initializer_list<double> request) {
    return Call(&mexFunction, {Scalar(1), Row(request)});
  }
  // Mode 2 fetches. `first` is 0 even when the stored reply is rejected and `second` is empty; it
  // is 1 only when the package cannot be read at all.
  Outcome Receive() { return Call(&mexFunction, {Scalar(2)}); }

  ComConduit server;
};

TEST_F(InProcessChannel, SendPostsExactlyTheRequestAndTakesTheReadySignal) {
  ASSERT_TRUE(server.CauseEvent(ServerReadyEvent));
  // The last element is the sum of the others modulo 256: 18 + 2 + 200 + 100 = 320, which gives
  // 64.
  const Outcome sent = Send({18, 2, 200, 100, 64});
  EXPECT_EQ(Escaped(sent.printed), Escaped(""));
  EXPECT_EQ(sent.first, std::vector<double>{0});

  EXPECT_EQ(server.WaitEvent(RequestEvent, 0), WaitTaken) << "RequestEvent is signalled";
  // Prefilled with 9 to show where GetData stops: with a count of 2 it writes six elements, the
  // terminator 0 being the last, and the seventh stays 9.
  DataPackage stored = Package({9, 9, 9, 9, 9, 9, 9});
  ASSERT_TRUE(server.GetData(stored));
  const std::vector<std::uint16_t> got(stored.element, stored.element + 7);
  EXPECT_EQ(got, (std::vector<std::uint16_t>{18, 2, 200, 100, 64, 0, 9}));

  // No reply yet: the ready signal is gone, and the block keeps the request.
  const Outcome second = Send({17, 1, 10, 28});
  EXPECT_EQ(Escaped(second.printed), Escaped(kNotReady));
  EXPECT_EQ(second.first, std::vector<double>{2});
  ASSERT_TRUE(server.GetData(stored));
  EXPECT_EQ(stored.element[0], 18);
  EXPECT_EQ(server.WaitEvent(RequestEvent, 0), WaitFailed) << "the refused post signalled";
}

TEST_F(InProcessChannel, LongestRequestFillsThePackageArea) {
  ASSERT_TRUE(server.CauseEvent(ServerReadyEvent));
  std::vector<double> request(131, 1.0);
  request[0] = 17;
  request[1] = 128;
  // Two leading elements, 128 payload values and this checksum make 131. The sum is 17 + 128 + 128
  // * 1 = 273, so 17 is stored.
  request[130] = (17 + 128 + 128) % 256;
  ASSERT_EQ(Call(&mexFunction, {Scalar(1), Row(request)}).first, std::vector<double>{0});
  for (int i = 0; i < 131; ++i) {
    ASSERT_EQ(server.GetBlock()->package[i], request[static_cast<std::size_t>(i)]) << i;
  }
  EXPECT_EQ(server.GetBlock()->package[131], 0) << "the terminator takes the last element";
}

struct ReplyCase {
  const char* name;
  DataPackage block;
  std::vector<double> row;  // empty: a 0x0 second output
};

TEST_F(InProcessChannel, ReceiveReturnsThePayloadOfAnAcceptedReply) {
  // In the accepted long replies the last payload value is the sum of those after the first: 9 + 2
  // + 4 + 5 = 20, and 6 + 0 = 6. With 21 instead of 20 the row comes back empty. A short reply of
  // 0 also gives an empty row, so the caller cannot tell it from a rejected one.
  const ReplyCase cases[] = {
      {"short reply", Package({0, 1, 7, 0}), {7}},
      {"short reply of 0", Package({0, 1, 0, 0}), {}},
      {"long reply, c = 2", Package({0, 6, 2, 9, 2, 4, 5, 20, 3}), {2, 9, 2, 4, 5, 20}},
      {"long reply, bad checksum", Package({0, 6, 2, 9, 2, 4, 5, 21, 3}), {}},
      {"long reply, c = 0", Package({0, 4, 5, 6, 0, 6, 3}), {5, 6, 0, 6}},
      {"count beyond the package", Package({0, 2, 1, 2, 9, 0}), {}},
      {"empty package", Package({0, 0, 0}), {}},
      {"request still in the block", Package({17, 1, 65, 83}), {65}},
  };
  for (const ReplyCase& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(server.SetData(c.block));
    const Outcome received = Receive();
    EXPECT_EQ(Escaped(received.printed), Escaped(""));
    EXPECT_EQ(received.first, std::vector<double>{0});
    EXPECT_EQ(received.second, c.row);
    EXPECT_EQ(received.secondRows, c.row.empty() ? 0u : 1u);
    EXPECT_EQ(received.secondColumns, c.row.size());
  }
}

TEST_F(InProcessChannel, ReceiveLeavesTheChannelAsItWas) {
  ASSERT_TRUE(server.SetData(Package({0, 1, 7, 0})));
  ASSERT_TRUE(server.CauseEvent(ServerReadyEvent));
  EXPECT_EQ(Receive().second, std::vector<double>{7});
  EXPECT_EQ(Receive().second, std::vector<double>{7}) << "a second fetch finds the same reply";
  EXPECT_EQ(server.WaitEvent(ServerReadyEvent, 0), WaitTaken) << "the ready signal is untouched";
  EXPECT_EQ(server.WaitEvent(RequestEvent, 0), WaitFailed);
}

// A stored length above 128 would not fit the caller's buffer: refused.
TEST_F(InProcessChannel, ReceiveRefusesAnOversizedStoredPackage) {
  // Written straight into the block, so that the length 200 gets there without passing through
  // SetData.
  server.GetBlock()->package[0] = 0;
  server.GetBlock()->package[1] = 200;
  const Outcome received = Receive();
  EXPECT_EQ(Escaped(received.printed), Escaped("GetData() failed.\n"));
  EXPECT_EQ(received.first, std::vector<double>{1});
  EXPECT_EQ(received.secondColumns, 0u);
}

TEST_F(InProcessChannel, ShutdownSetsTheFlagAndLaterPostsAreRefused) {
  ASSERT_TRUE(server.CauseEvent(ServerReadyEvent));
  // The mode is cut to a whole number, not rounded: 3.99 still means 3.
  const Outcome shutdown = Call(&mexFunction, {Scalar(3.99)});
  EXPECT_EQ(Escaped(shutdown.printed), Escaped("Shutdown requested!!.\n"));
  EXPECT_EQ(shutdown.first, std::vector<double>{0});
  EXPECT_EQ(server.GetBlock()->shutdownFlag, 1);

  // The first post takes the signal CauseShutdown left and sees the flag;
  // the next finds no signal. Neither reaches the block.
  ASSERT_TRUE(server.SetData(Package({0, 1, 7, 0})));
  for (int attempt = 0; attempt < 2; ++attempt) {
    const Outcome sent = Send({17, 1, 65, 83});
    EXPECT_EQ(Escaped(sent.printed), Escaped(kNotReady)) << attempt;
    EXPECT_EQ(sent.first, std::vector<double>{2}) << attempt;
  }
  EXPECT_EQ(server.GetBlock()->package[0], 0);
  EXPECT_EQ(server.WaitEvent(RequestEvent, 0), WaitShutdown) << "the server's wait wakes";
}

// Heap blocks taken while the hooks count, the test's own ones excluded.
int heapBlocks = 0;
// True only around the mexFunction call, which keeps the blocks taken by the argument arrays and
// by the test framework out of the count.
bool counting = false;
// Runs inside the allocator, so it must not allocate anything itself.
void CountAllocation(const volatile void*, std::size_t) {
  if (counting) ++heapBlocks;
}
// Frees are not subtracted: a block that is taken and released within one call still counts.
void IgnoreFree(const volatile void*) {}

// mexFunction with the counting on; returns the heap blocks it took beyond
// those of the output arrays.
int BlocksBeyondOutputs(const std::vector<Argument>& arguments, int nlhs) {
  std::vector<const mxArray*> prhs;
  for (const Argument& argument : arguments) {
    // Building the arguments first also makes the libmx double reserve its tracking list before
    // counting starts.
    prhs.push_back(TestNewArray(argument.kind, argument.rows, argument.columns,
                                argument.stored.data(), argument.stored.size()));
  }
  mxArray* plhs[2] = {nullptr, nullptr};
  TestClearPrinted();
  heapBlocks = 0;
  counting = true;
  mexFunction(nlhs, plhs, static_cast<int>(prhs.size()), prhs.data());
  counting = false;
  // Must be read before TestFreeArrays, which resets it to 0. A 1x1 output accounts for two
  // blocks, header and data, and a 0x0 output for one.
  const int beyond = heapBlocks - TestOutputAllocations();
  TestFreeArrays();
  return beyond;
}

TEST_F(InProcessChannel, CallsAllocateNothingButTheirOutputs) {
  if (!__sanitizer_install_malloc_and_free_hooks) GTEST_SKIP() << "needs the sanitizer build";
  // Static, so that repeating the test in one process does not install the hooks again and count
  // each block twice.
  static bool installed = __sanitizer_install_malloc_and_free_hooks(CountAllocation, IgnoreFree);
  ASSERT_TRUE(installed);
  ASSERT_TRUE(server.SetData(Package({0, 6, 2, 9, 2, 4, 5, 20, 3})));
  ASSERT_TRUE(server.CauseEvent(ServerReadyEvent));

  // The order matters. The first two calls fail their checks and leave the single ready signal
  // alone, receive needs the reply stored above before a post overwrites it, and send uses up the
  // signal, so the identical call after it is refused. In the range case the checksum is right,
  // (17 + 1 + 300) % 256 = 62, which leaves 300 as the only fault.
  struct {
    const char* name;
    std::vector<Argument> arguments;
  } calls[] = {
      {"checks failing", {Scalar(4), Row({17, 1, 65, 83}), Scalar(0)}},
      {"element out of range", {Scalar(1), Row({17, 1, 300, 62})}},
      {"receive", {Scalar(2)}},
      {"send", {Scalar(1), Row({17, 1, 65, 83})}},
      {"send refused", {Scalar(1), Row({17, 1, 65, 83})}},
      {"shutdown", {Scalar(3)}},
  };
  for (const auto& call : calls) {
    EXPECT_EQ(BlocksBeyondOutputs(call.arguments, 2), 0) << call.name;
  }
}

}  // namespace
