// What another user, or a full /dev/shm, can put in the server's way on a
// shared Linux machine, and what the server then says. Every refusal comes
// at once (nothing is opened in a way that blocks), names its cause, and
// leaves none of the server's names behind.
//   - Something that is not our own regular file where one of the channel's
//     objects goes (a FIFO, another user's file).
//   - No room in /dev/shm for the channel's objects.
//   - A port name that leads to another user's device or link.
// The cases that need another user's files, or a /dev/shm of their own, run
// as root (as CI does) and are skipped elsewhere.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "channel/conduit.h"
#include "object_files.h"
#include "relay_fixture.h"
#include "robust_helpers.h"

namespace robusttest {
namespace {

using testsupport::RelayFixture;

constexpr uid_t kAnotherUser = 65534;  // nobody
constexpr std::uint32_t kAtOnceMs = 10000;  // only turns a hang into a failure
const char kStartRefused[] = "StartServer() failed.";

std::string ObjectOf(char letter) {
  char name[kObjectNameSize];
  FormObjectName(kChannelKey, letter, name);
  return testsupport::ObjectFile(name);
}

testsupport::ProgramResult RunServerOn(const std::string& port) {
  return testsupport::RunProgram({RelayFixture::ServerPath(), "-P=" + port}, kAtOnceMs);
}

class ForeignObject : public ::testing::Test {
 protected:
  void SetUp() override {
    RelayFixture::RetireChannelNames();
    ASSERT_TRUE(relay.StartEmulator()) << relay.Error();
  }
  void TearDown() override {
    for (char letter = 'A'; letter <= 'F'; ++letter) unlink(ObjectOf(letter).c_str());
  }
  RelayFixture relay;
};

TEST_F(ForeignObject, AFifoWhereTheBlockGoesIsRefusedAtOnce) {
  ASSERT_EQ(mkfifo(ObjectOf('A').c_str(), 0600), 0);
  const testsupport::ProgramResult server = RunServerOn(relay.TerminalPath());
  EXPECT_EQ(server.exitCode, 1) << server.out << server.err;
  // The FIFO is this user's own: nobody else is to be asked.
  EXPECT_EQ(server.err, std::string(kStartRefused) + "\n" + ObjectOf('A') +
                            " is this user's own, but no channel object: remove it and start "
                            "again.\n");
  EXPECT_EQ(RelayFixture::ChannelNamesLeft(), "A3146 ") << "only the FIFO is left";
}

TEST_F(ForeignObject, AnotherUsersFileWhereASemaphoreGoesIsRefusedAndNothingOfOursIsLeft) {
  if (geteuid() != 0) GTEST_SKIP() << "making another user's file needs root";
  const std::string path = ObjectOf('C');
  const int fd = open(path.c_str(), O_CREAT | O_EXCL | O_RDWR, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(fchown(fd, kAnotherUser, kAnotherUser), 0);
  close(fd);
  const testsupport::ProgramResult server = RunServerOn(relay.TerminalPath());
  EXPECT_EQ(server.exitCode, 1) << server.out << server.err;
  EXPECT_NE(server.err.find(path + " is not a channel object of this user: remove it (or ask its "
                                   "owner to) and start again.\n"),
            std::string::npos)
      << server.err;
  EXPECT_EQ(RelayFixture::ChannelNamesLeft(), "C3146 ");
}

// The folder the channel goes to full: /dev/shm where no runtime folder of
// the user qualifies (none in this namespace), else the runtime folder.
struct FullFolderCase {
  const char* name;
  const char* mounts;  // run in a mount namespace of its own, then the filler
  const char* folder;
};

class ForeignObjectFull : public ForeignObject,
                          public ::testing::WithParamInterface<FullFolderCase> {};

TEST_P(ForeignObjectFull, IsNamedAndLeavesNothingBehind) {
  if (geteuid() != 0) GTEST_SKIP() << "a folder of its own needs root";
  const FullFolderCase& c = GetParam();
  const std::string folder = std::string(c.folder) == "runtime"
                                 ? "/run/user/" + std::to_string(geteuid())
                                 : std::string(c.folder);
  const std::string script = std::string(c.mounts) +
                             "dd if=/dev/zero of=\"$2\"/filler bs=4096 count=64 2>/dev/null; "
                             "\"$0\" -P=\"$1\"; echo \"exit=$?\"; ls \"$2\"";
  const testsupport::ProgramResult run =
      testsupport::RunProgram({"/usr/bin/unshare", "--mount", "/bin/sh", "-c", script,
                               RelayFixture::ServerPath(), relay.TerminalPath(), folder},
                              kAtOnceMs);
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_NE(run.err.find(std::string(kStartRefused) +
                         "\nThe system has no room for the channel's objects (" + folder +
                         " is full): free some space there and start again.\n"),
            std::string::npos)
      << run.err;
  EXPECT_NE(run.out.find("exit=1\nfiller\n"), std::string::npos) << "only the filler left:\n"
                                                                  << run.out;
}

INSTANTIATE_TEST_SUITE_P(
    ForeignObject, ForeignObjectFull,
    ::testing::Values(
        FullFolderCase{"DevShm",
                       "mount -t tmpfs -o size=64k tmpfs /dev/shm || exit 90; "
                       "if [ -d /run/user ]; then mount -t tmpfs tmpfs /run/user || exit 91; fi; ",
                       "/dev/shm"},
        FullFolderCase{"RuntimeFolder",
                       "[ -d /run/user ] || exit 92; u=$(id -u); "
                       "mount -t tmpfs tmpfs /run/user && mkdir -m 0700 /run/user/$u && "
                       "mount -t tmpfs -o size=64k,mode=0700 tmpfs /run/user/$u || exit 93; ",
                       "runtime"}),
    [](const ::testing::TestParamInfo<FullFolderCase>& info) {
      return std::string(info.param.name);
    });

// A port reached by a name whose link, or whose device, is another user's.
TEST_F(ForeignObject, APortOfAnotherUserIsNotOpened) {
  if (geteuid() != 0) GTEST_SKIP() << "making another user's link or device needs root";
  const char kRefusal[] =
      "\nCan't open com port.\n"
      "\nThe port's name leads to another user's link or device: not opened.\n";
  const std::string link = std::filesystem::temp_directory_path() /
                           ("vantrix-foreign-" + std::to_string(getpid()));
  std::filesystem::remove(link);
  std::filesystem::create_symlink(relay.TerminalPath(), link);
  ASSERT_EQ(lchown(link.c_str(), kAnotherUser, kAnotherUser), 0);
  testsupport::ProgramResult server = RunServerOn(link);
  EXPECT_EQ(server.exitCode, 1);
  EXPECT_NE(server.err.find(kRefusal), std::string::npos) << "another user's link: " << server.err;
  std::filesystem::remove(link);

  struct stat terminal;
  ASSERT_EQ(stat(relay.TerminalPath().c_str(), &terminal), 0);
  ASSERT_EQ(chown(relay.TerminalPath().c_str(), kAnotherUser, terminal.st_gid), 0);
  server = RunServerOn(relay.TerminalPath());
  EXPECT_EQ(server.exitCode, 1);
  EXPECT_NE(server.err.find(kRefusal), std::string::npos) << "another user's device: "
                                                          << server.err;
  ASSERT_EQ(chown(relay.TerminalPath().c_str(), terminal.st_uid, terminal.st_gid), 0);
  EXPECT_EQ(RelayFixture::ChannelNamesLeft(), "");
}

}  // namespace
}  // namespace robusttest
