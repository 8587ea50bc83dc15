// Where the channel lives, and what this release's programs say beside a
// server of an earlier release.
//   - The user's runtime folder, when it qualifies (a folder of the user's
//     own, mode 0700), holds the channel: a name another user took in
//     /dev/shm does not stop the server. Where it does not qualify, the
//     channel is in /dev/shm and that name's refusal stays.
//   - A server that started where no folder qualified is found by sessions
//     once one does, whatever XDG_RUNTIME_DIR says (or lacks), and a second
//     server of this release is refused beside it.
//   - A server of 1.1.0 (names without the user id) and one of 1.2.0 (a
//     state record without the last write's bound), laid out as they were,
//     each held by a process that holds the claim as those servers did: the
//     server's refusal, `client --status` and `client -S` name them as an
//     earlier release's.
// The runtime folder is the private one scripts/isolated gives (the suite
// takes its mode away and back); without it these cases are skipped.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "channel/conduit.h"
#include "channel/server_state.h"
#include "object_files.h"
#include "platform/shared_memory.h"
#include "relay_fixture.h"
#include "robust_helpers.h"

namespace robusttest {
namespace {

using platform::ObjectPlace;
using testsupport::ProgramResult;
using testsupport::RelayFixture;

constexpr uid_t kAnotherUser = 65534;  // nobody
constexpr std::uint32_t kAtOnceMs = 10000;

std::string RuntimeFolder() { return "/run/user/" + std::to_string(geteuid()); }

std::string PlacedName(ObjectPlace place, char letter) {
  char name[kObjectNameSize];
  FormObjectName(kChannelKey, letter, name);
  char placed[platform::kPlacedNameSize];
  return platform::PlaceName(place, name, placed) ? std::string(placed) : std::string();
}

ProgramResult RunClient(const std::vector<std::string>& arguments,
                        const std::vector<std::string>& prefix = {}) {
  std::vector<std::string> argv = prefix;
  argv.push_back(ClientPath());
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return testsupport::RunProgram(argv, kAtOnceMs);
}

// The suite's own runtime folder, qualifying or not as a case needs.
class ChannelPlace : public ::testing::Test {
 protected:
  void SetUp() override {
    struct stat info;
    if (lstat(RuntimeFolder().c_str(), &info) != 0 || !S_ISDIR(info.st_mode) ||
        info.st_uid != geteuid()) {
      GTEST_SKIP() << RuntimeFolder() << " is no folder of this user (run under scripts/isolated)";
    }
    mode_ = info.st_mode & 07777;
    RetireEveryName();
    ASSERT_TRUE(relay.StartEmulator()) << relay.Error();
  }
  void TearDown() override {
    relay.Stop();
    RetireEveryName();
    if (mode_ != 0) chmod(RuntimeFolder().c_str(), mode_);
  }
  void Qualify(bool qualifies) {
    ASSERT_EQ(chmod(RuntimeFolder().c_str(), qualifies ? 0700 : 0755), 0);
    ASSERT_EQ(platform::PlaceUsable(ObjectPlace::Own), qualifies);
  }
  static void RetireEveryName() {
    for (ObjectPlace place : {ObjectPlace::Own, ObjectPlace::Shared, ObjectPlace::SharedUnmarked}) {
      for (char letter = 'A'; letter <= 'F'; ++letter) {
        const std::string path = PlacedName(place, letter);
        if (!path.empty()) unlink(path.c_str());
      }
    }
  }
  ProgramResult RunServer() {
    return testsupport::RunProgram({RelayFixture::ServerPath(), "-P=" + relay.TerminalPath()},
                                   kAtOnceMs);
  }

  RelayFixture relay;
  mode_t mode_ = 0;
};

struct PlaceCase {
  const char* name;
  bool qualifies;
  ObjectPlace expected;
  bool refusedForTheForeignName;
};

class ChannelPlaceOf : public ChannelPlace, public ::testing::WithParamInterface<PlaceCase> {};

// Another user's file where the shared place's block goes: the server
// starts beside it in the runtime folder, and is refused without one.
TEST_P(ChannelPlaceOf, TheServerAndTheClientMeetThereAndAForeignSharedNameMattersOnlyThen) {
  const PlaceCase& c = GetParam();
  Qualify(c.qualifies);
  // Where the channel does not go to /dev/shm, or where it is refused.
  if (geteuid() == 0 && (c.qualifies || c.refusedForTheForeignName)) {
    const std::string taken = PlacedName(ObjectPlace::Shared, 'A');
    const int fd = open(taken.c_str(), O_CREAT | O_EXCL | O_RDWR, 0644);
    ASSERT_GE(fd, 0) << taken;
    ASSERT_EQ(fchown(fd, kAnotherUser, kAnotherUser), 0);
    close(fd);
    if (c.refusedForTheForeignName) {
      const ProgramResult refused = RunServer();
      EXPECT_EQ(refused.exitCode, 1) << refused.out << refused.err;
      EXPECT_EQ(refused.err, "StartServer() failed.\n" + taken +
                                 " is not a channel object of this user: remove it (or ask its "
                                 "owner to) and start again.\n");
      return;
    }
  } else if (c.refusedForTheForeignName) {
    GTEST_SKIP() << "making another user's file needs root";
  }
  ASSERT_TRUE(relay.StartServer()) << relay.Error();
  struct stat block;
  EXPECT_EQ(lstat(PlacedName(c.expected, 'A').c_str(), &block), 0) << "the block in its place";
  const ObjectPlace other = c.expected == ObjectPlace::Own ? ObjectPlace::Shared : ObjectPlace::Own;
  const std::string elsewhere = PlacedName(other, 'A');
  if (lstat(elsewhere.c_str(), &block) == 0) {
    EXPECT_NE(block.st_uid, geteuid()) << "no block of ours in the other place: " << elsewhere;
  }
  const ProgramResult sent = RunClient({"-S=hi"});
  EXPECT_EQ(sent.exitCode, 0) << sent.err;
  char folder[128];
  ASSERT_TRUE(platform::PlaceFolder(c.expected, folder, sizeof(folder)));
  const ProgramResult status = RunClient({"--status"});
  EXPECT_NE(status.out.find(std::string("\nChannel:    ") + folder + "\n"), std::string::npos)
      << status.out;
}

INSTANTIATE_TEST_SUITE_P(
    ChannelPlace, ChannelPlaceOf,
    ::testing::Values(PlaceCase{"RuntimeFolder", true, ObjectPlace::Own, false},
                      PlaceCase{"NoRuntimeFolder", false, ObjectPlace::Shared, false},
                      PlaceCase{"NoRuntimeFolderAForeignName", false, ObjectPlace::Shared, true}),
    [](const ::testing::TestParamInfo<PlaceCase>& info) { return std::string(info.param.name); });

// Started before the folder qualified (a service at boot): every session
// finds it, whatever its environment says of the runtime folder, and a
// second server of this release is another server.
TEST_F(ChannelPlace, AServerStartedWithoutTheFolderIsFoundOnceItQualifies) {
  Qualify(false);
  ASSERT_TRUE(relay.StartServer()) << relay.Error();
  Qualify(true);
  for (const std::vector<std::string>& prefix : {std::vector<std::string>{},
                                                 {"/usr/bin/env", "-u", "XDG_RUNTIME_DIR"},
                                                 {"/usr/bin/env", "XDG_RUNTIME_DIR=/tmp"}}) {
    const ProgramResult sent = RunClient({"-S=hi"}, prefix);
    EXPECT_EQ(sent.exitCode, 0) << sent.err;
    EXPECT_EQ(sent.out, "\nClean exit.\n");
    const ProgramResult status = RunClient({"--status"}, prefix);
    EXPECT_EQ(status.exitCode, 0) << status.out;
    EXPECT_NE(status.out.find("\nChannel:    /dev/shm\n"), std::string::npos) << status.out;
  }
  const ProgramResult second = RunServer();
  EXPECT_EQ(second.exitCode, 1);
  EXPECT_EQ(second.err.rfind("StartServer() failed.\nAnother server is running on this channel.\n"
                             "That server runs as process ",
                             0),
            0u)
      << second.err;
}

// An earlier release's objects, laid out as it made them, with the claim
// held on the block as its server held it.
class EarlierServer {
 public:
  // 1.1.0: five objects without the user id, no session object.
  // 1.2.0: six, with a state record that has no last write's bound.
  explicit EarlierServer(const char* release) {
    const bool unmarked = std::strcmp(release, "1.1.0") == 0;
    const ObjectPlace place = unmarked ? ObjectPlace::SharedUnmarked : ObjectPlace::Shared;
    made_ = platform::ClaimObject(PlacedName(place, 'A').c_str(), &claim_) ==
                platform::ObjectResult::Ok &&
            platform::CreateSharedMemory(PlacedName(place, 'A').c_str(), sizeof(ChannelBlock),
                                         &block_) == platform::ObjectResult::Ok;
    for (char letter = 'B'; made_ && letter <= 'E'; ++letter) {
      made_ =
          platform::CreateNamedSemaphore(PlacedName(place, letter).c_str(), letter == 'B', 1,
                                         &semaphores_[letter - 'B']) == platform::ObjectResult::Ok;
    }
    if (made_ && !unmarked) {
      made_ = platform::CreateSharedMemory(PlacedName(place, 'F').c_str(), kSessionObjectSize,
                                           &session_) == platform::ObjectResult::Ok &&
              writer_.Open(kChannelKey, place);
      ServerState state;
      state.processId = static_cast<std::uint32_t>(getpid());
      SetStateText(state.port, sizeof(state.port), "/dev/ttyUSB0");
      SetStateText(state.release, sizeof(state.release), release);
      state.lastWriteLateMs = 0;  // a word 1.2.0 never wrote
      writer_.Publish(state);
    }
  }
  ~EarlierServer() {
    writer_.Close();
    if (session_) platform::CloseSharedMemory(session_);
    for (platform::ObjectHandle semaphore : semaphores_) {
      if (semaphore) platform::CloseNamedSemaphore(semaphore);
    }
    if (block_) platform::CloseSharedMemory(block_);
    if (claim_) platform::LetGoOfClaim(claim_);
  }
  bool Made() const { return made_; }

 private:
  bool made_ = false;
  platform::ObjectHandle claim_ = nullptr;
  platform::ObjectHandle block_ = nullptr;
  platform::ObjectHandle semaphores_[4] = {};
  platform::ObjectHandle session_ = nullptr;
  ServerStateWriter writer_;
};

class BesideAnEarlierServer : public ChannelPlace,
                              public ::testing::WithParamInterface<const char*> {};

TEST_P(BesideAnEarlierServer, EveryProgramNamesItsRelease) {
  const std::string release = GetParam();
  Qualify(true);
  EarlierServer earlier(release.c_str());
  ASSERT_TRUE(earlier.Made());
  const std::string named = "A server of release " + release +
                            ", an earlier one, is running on this channel: stop it with that "
                            "release's client, then start this release's server.\n";

  const ProgramResult status = RunClient({"--status"});
  EXPECT_EQ(status.exitCode, 0);
  EXPECT_EQ(status.out, named + "Channel:    /dev/shm\n");

  const ProgramResult server = RunServer();
  EXPECT_EQ(server.exitCode, 1);
  EXPECT_EQ(server.err,
            "StartServer() failed.\nAnother server is running on this channel.\n"
            "That server is of release " +
                release +
                ", an earlier one: stop it with that release's client, then start "
                "this server again.\n");
  struct stat info;
  EXPECT_NE(lstat(PlacedName(ObjectPlace::Own, 'A').c_str(), &info), 0)
      << "the refused server left a name in the runtime folder";

  // 1.1.0's names are no session's channel: the classic failure, then why.
  // 1.2.0's channel is one for the classic calls (its ready signal is not
  // given here).
  const ProgramResult sent = RunClient({"-S=hi"});
  EXPECT_EQ(sent.exitCode, 1);
  EXPECT_EQ(sent.err, release == "1.1.0" ? "StartClient() failed.\n" + named
                                         : std::string("Server is not ready.\n"));

#ifdef VANTRIX_OCTAVE_CLI
  // vantrix_status in Octave: the same words, and the struct's fields.
  const ProgramResult octave = testsupport::RunProgram(
      {VANTRIX_OCTAVE_CLI, "-q", "--no-gui", "--norc", "--eval",
       std::string("addpath('") + VANTRIX_OCTAVE_MEX_DIR +
           "'); vantrix_status; s = vantrix_status(); "
           "printf('running=%d earlier=%d release=%s channel=%s\\n', s.running, s.earlier, "
           "s.release, s.channel);"},
      60000);
  EXPECT_EQ(octave.exitCode, 0) << octave.err;
  EXPECT_EQ(octave.out, named + "Channel:    /dev/shm\n" + "running=1 earlier=1 release=" + release +
                            " channel=/dev/shm\n")
      << octave.err;
#endif
}

INSTANTIATE_TEST_SUITE_P(ChannelPlace, BesideAnEarlierServer, ::testing::Values("1.1.0", "1.2.0"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string("Release") +
                                  (std::strcmp(info.param, "1.1.0") == 0 ? "110" : "120");
                         });

}  // namespace
}  // namespace robusttest
