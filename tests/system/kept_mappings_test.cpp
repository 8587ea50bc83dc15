// A client process that outlives many transactions and the server's own
// lifetimes (this test program here, as a MATLAB session is for the
// extension) keeps its mappings of the channel's objects from one
// transaction to the next. What it sees must stay what a process starting
// afresh sees: the objects the names name now, refused when they are no
// longer ours alone, nothing when the names are gone; and what it holds
// must not grow with the number of transactions.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <vector>

#include "channel_probe.h"
#include "object_files.h"
#include "platform/named_semaphores.h"
#include "platform/shared_memory.h"
#include "kept_helpers.h"
#include "relay_fixture.h"
#include "robust_helpers.h"

namespace robusttest {
namespace {

using testsupport::Program;
using testsupport::ProgramResult;
using testsupport::RelayFixture;

const std::vector<int> kFirstRequest = {17, 1, 65, 83};
const std::vector<int> kFirstReply = {0, 1, 66, 0};
const std::vector<int> kSecondRequest = {17, 1, 10, 28};
const std::vector<int> kSecondReply = {0, 1, 11, 0};
constexpr uid_t kNobody = 65534;

// One transaction as vantrix(2) makes it: open, copy the block, close.
bool Receive(DataPackage& package) {
  ComConduit channel;
  const bool copied = channel.StartClient(kChannelKey) && channel.GetData(package);
  return channel.Shutdown() && copied;
}

bool Opens() {
  ComConduit channel;
  const bool opened = channel.StartClient(kChannelKey);
  channel.Shutdown();
  return opened;
}

// The reply the server stored for the request; empty when none came.
std::vector<int> Exchange(const std::vector<int>& request) {
  if (Post(Package(request), kStartMs) != PostOutcome::Posted) return {};
  DataPackage reply = {};
  if (!Fetch(reply, kExchangeBoundMs)) return {};
  return Elements(reply);
}

std::vector<unsigned long> NamedInodes() {
  std::vector<unsigned long> inodes;
  for (char letter = 'A'; letter <= 'F'; ++letter) inodes.push_back(NamedInode(letter));
  return inodes;
}

std::string ChannelPath(char letter) {
  char name[kObjectNameSize];
  FormObjectName(kChannelKey, letter, name);
  return testsupport::ObjectFile(name);
}

TEST(KeptMappings, NothingGrowsOverAHundredThousandTransactions) {
  RelayFixture relay;
  ASSERT_TRUE(relay.Start()) << relay.Error();
  ASSERT_EQ(Exchange(kFirstRequest), kFirstReply);
  DataPackage package = {};
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(Receive(package));
  const ProcessFigures before = ReadProcessFigures();

  int wrong = 0;
  for (int i = 0; i < 100000; ++i) {
    package = {};
    if (!Receive(package) || package.element[1] != 1 || package.element[2] != 66) ++wrong;
  }
  const ProcessFigures after = ReadProcessFigures();
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(after.descriptors, before.descriptors);
  EXPECT_EQ(after.channelDescriptors, kKeptDescriptors) << "kept with their mappings";
  EXPECT_EQ(after.mappings, before.mappings);
  EXPECT_EQ(after.channel.size(), before.channel.size());
  EXPECT_EQ(CheckChannelMappings(after), "");

  ASSERT_TRUE(RequestShutdown());
  EXPECT_EQ(relay.WaitForServerExit(kStartMs).exitCode, 0);
}

struct EndCase {
  const char* name;
  bool killed;  // SIGKILL, names left behind but unclaimed; otherwise a shutdown request
};
void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

class ServerEndsUnderAKeptClient : public ::testing::TestWithParam<EndCase> {};

TEST_P(ServerEndsUnderAKeptClient, TheNextTransactionSeesWhatTheNamesNameNow) {
  const EndCase& c = GetParam();
  RelayFixture relay;
  ASSERT_TRUE(relay.Start()) << relay.Error();
  ASSERT_EQ(Exchange(kFirstRequest), kFirstReply);
  const ProcessFigures warm = ReadProcessFigures();
  ASSERT_FALSE(warm.channel.empty()) << "this client keeps no mapping: nothing here is tested";
  EXPECT_EQ(CheckChannelMappings(warm), "");
  const std::vector<unsigned long> firstObjects = NamedInodes();

  DataPackage package = {};
  if (c.killed) {
    relay.Server().Signal(SIGKILL);
    EXPECT_EQ(relay.WaitForServerExit(kStartMs).exitCode, 128 + SIGKILL);
    // The objects outlive their creator, but no live server holds them:
    // no transaction opens them, kept or not.
    EXPECT_FALSE(Opens());
    EXPECT_FALSE(Receive(package));
    const ProcessFigures dead = ReadProcessFigures();
    EXPECT_EQ(dead.channel.size(), warm.channel.size()) << "the names still name them";
  } else {
    ASSERT_TRUE(RequestShutdown());
    EXPECT_EQ(relay.WaitForServerExit(kStartMs).exitCode, 0);
    EXPECT_FALSE(Opens());
    EXPECT_FALSE(Receive(package));
    // The first failed open lets go of every object of the names removed.
    const ProcessFigures gone = ReadProcessFigures();
    EXPECT_TRUE(gone.channel.empty()) << CheckChannelMappings(gone);
    EXPECT_EQ(gone.channelDescriptors, 0);
  }

  Program restarted;
  ASSERT_TRUE(StartAnotherServer(restarted, relay)) << restarted.Out() << restarted.Err();
  const std::vector<unsigned long> secondObjects = NamedInodes();
  if (c.killed) {
    EXPECT_EQ(secondObjects, firstObjects) << "the new server takes the old objects over";
  } else {
    for (int i = 0; i < 5; ++i) EXPECT_NE(secondObjects[i], firstObjects[i]) << i;
    // The new block, as StartServer leaves it, not the old reply.
    package = {};
    ASSERT_TRUE(Receive(package));
    EXPECT_EQ(Elements(package), (std::vector<int>{0, 0, 0}));
  }
  EXPECT_EQ(Exchange(kSecondRequest), kSecondReply);
  const ProcessFigures served = ReadProcessFigures();
  EXPECT_EQ(served.channel.size(), warm.channel.size());
  EXPECT_EQ(CheckChannelMappings(served), "");
  EXPECT_EQ(served.channelDescriptors, kKeptDescriptors) << "kept with their mappings";

  ASSERT_TRUE(RequestShutdown());
  const ProgramResult end = restarted.Wait(kStartMs);
  EXPECT_EQ(end.exitCode, 0) << end.err;
  EXPECT_EQ(testsupport::FirstDumpNumbers(end.out, Dump::Request),
            (std::vector<long>{17, 1, 10, 28}));
}

INSTANTIATE_TEST_SUITE_P(Robustness, ServerEndsUnderAKeptClient,
                         ::testing::Values(EndCase{"Killed", true},
                                           EndCase{"ExitedCleanly", false}),
                         [](const ::testing::TestParamInfo<EndCase>& info) {
                           return std::string(info.param.name);
                         });

// An object of the running server changed under the kept client: given to
// another user, or opened to others. Put back as it was whatever happens,
// or every later server would refuse the names.
struct ChangeCase {
  const char* name;
  char letter;
  bool giveToNobody;  // chown; otherwise chmod to `mode`
  mode_t mode;
};
void PrintTo(const ChangeCase& c, std::ostream* os) { *os << c.name; }

class ObjectChangedUnderAKeptClient : public ::testing::TestWithParam<ChangeCase> {};

class ChangeUndoer {
 public:
  explicit ChangeUndoer(const std::string& path) : path_(path) {
    saved_ = stat(path.c_str(), &info_) == 0;
  }
  ~ChangeUndoer() { Undo(); }
  bool Saved() const { return saved_; }
  bool Undo() {
    return saved_ && chown(path_.c_str(), info_.st_uid, info_.st_gid) == 0 &&
           chmod(path_.c_str(), info_.st_mode & 07777) == 0;
  }

 private:
  std::string path_;
  struct stat info_ = {};
  bool saved_ = false;
};

TEST_P(ObjectChangedUnderAKeptClient, IsRefusedAsAFreshProcessRefusesIt) {
  const ChangeCase& c = GetParam();
  if (c.giveToNobody && geteuid() != 0) GTEST_SKIP() << "needs root to give an object away";
  RelayFixture relay;
  ASSERT_TRUE(relay.Start()) << relay.Error();
  ASSERT_EQ(Exchange(kFirstRequest), kFirstReply);
  ASSERT_TRUE(Opens());

  const std::string path = ChannelPath(c.letter);
  ChangeUndoer undoer(path);
  ASSERT_TRUE(undoer.Saved()) << path;
  ASSERT_EQ(c.giveToNobody ? chown(path.c_str(), kNobody, kNobody) : chmod(path.c_str(), c.mode),
            0);
  EXPECT_FALSE(Opens());
  const ProgramResult fresh = RunClient({"-X"});
  EXPECT_EQ(fresh.exitCode, 1);
  EXPECT_EQ(fresh.err, kStartClientFailed);

  ASSERT_TRUE(undoer.Undo());
  EXPECT_TRUE(Opens());
  EXPECT_EQ(Exchange(kSecondRequest), kSecondReply);
  EXPECT_EQ(CheckChannelMappings(ReadProcessFigures()), "");
  ASSERT_TRUE(RequestShutdown());
  EXPECT_EQ(relay.WaitForServerExit(kStartMs).exitCode, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Robustness, ObjectChangedUnderAKeptClient,
    ::testing::Values(ChangeCase{"BlockGivenToAnotherUser", 'A', true, 0},
                      ChangeCase{"BlockOpenToEveryone", 'A', false, 0666},
                      ChangeCase{"SpareSemaphoreOpenToTheGroup", 'C', false, 0660},
                      ChangeCase{"RequestSemaphoreGivenToAnotherUser", 'E', true, 0}),
    [](const ::testing::TestParamInfo<ChangeCase>& info) { return std::string(info.param.name); });

// Objects another user made under the names once the server had gone,
// made here as the server makes them and then given away. Only the names
// stay; they are removed whatever happens to the test.
class AnotherUsersNames {
 public:
  AnotherUsersNames() {
    char name[kObjectNameSize];
    made_ = true;
    for (char letter = 'A'; letter <= 'E'; ++letter) {
      FormObjectName(kChannelKey, letter, name);
      platform::ObjectHandle handle = nullptr;
      if (letter == kMappingLetter) {
        made_ = made_ && platform::CreateSharedMemory(name, sizeof(ChannelBlock), &handle) ==
                             platform::ObjectResult::Ok;
        if (handle) platform::CloseSharedMemory(handle);
      } else {
        made_ = made_ && platform::CreateNamedSemaphore(name, letter == 'B' ? 1 : 0, 1, &handle) ==
                             platform::ObjectResult::Ok;
        if (handle) platform::CloseNamedSemaphore(handle);
      }
      made_ = made_ && chown(ChannelPath(letter).c_str(), kNobody, kNobody) == 0;
    }
  }
  // Removed as root removes another user's files (the channel's own
  // retirement leaves them to their owner).
  ~AnotherUsersNames() {
    for (char letter = 'A'; letter <= 'E'; ++letter) unlink(ChannelPath(letter).c_str());
  }
  bool Made() const { return made_; }

 private:
  bool made_ = false;
};

TEST(KeptMappings, NamesRemadeByAnotherUserAreRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make objects of another user";
  RelayFixture relay;
  ASSERT_TRUE(relay.Start()) << relay.Error();
  ASSERT_EQ(Exchange(kFirstRequest), kFirstReply);
  ASSERT_TRUE(RequestShutdown());
  EXPECT_EQ(relay.WaitForServerExit(kStartMs).exitCode, 0);

  AnotherUsersNames planted;
  ASSERT_TRUE(planted.Made());
  EXPECT_FALSE(Opens());
  const ProgramResult fresh = RunClient({"-X"});
  EXPECT_EQ(fresh.exitCode, 1);
  EXPECT_EQ(fresh.err, kStartClientFailed);
  // Nor does it still hold the objects it knew.
  const ProcessFigures figures = ReadProcessFigures();
  EXPECT_TRUE(figures.channel.empty()) << CheckChannelMappings(figures);
}

}  // namespace
}  // namespace robusttest
