// Why a user's server may not open its port, named from what the system
// says (owner, group and mode, the user's groups in this login and in the
// group database, the owners of the links on the way), each cause with its
// own fix. The server runs as a user made for the test: in a mount
// namespace of its own, /etc/passwd and /etc/group are copies that list it
// (and a second user, and the port's group), so nothing outlives the test.
// Needs root; without it the cases skip, and ctest counts a skip as a
// failure: an untold cause is not a pass.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "relay_fixture.h"
#include "robust_helpers.h"

namespace robusttest {
namespace {

namespace fs = std::filesystem;
using testsupport::RelayFixture;

constexpr uid_t kUser = 64123;       // vantrixcause: the server runs as this user
constexpr gid_t kPortGroup = 64124;  // vantrixport
constexpr uid_t kOther = 64125;      // vantrixother
constexpr gid_t kTtyGroup = 5;
constexpr std::uint32_t kAtOnceMs = 10000;  // only turns a hang into a failure

const char kCantOpen[] = "\nCan't open com port.\n";

// Where the port's name leads.
enum class Port {
  Terminal,           // the emulator's terminal, its owner, group and mode set as below
  PasswdFile,         // /etc/passwd, a regular file
  NullDevice,         // /dev/null: a device anyone may open, no terminal
  Folder,             // the test's folder
  ChainThroughOther,  // a link of the user's to a link of the other user's to the terminal
  LinkToNothing,      // a link of the user's to a name nothing stands at
  // A node of the terminal's device in the test's folder, with the owner,
  // group and mode below, and an access list that refuses the user.
  NodeRefusingTheUser,
};

// How the next login would have the port's group.
enum class Listing {
  No,
  Member,   // /etc/group lists the user among its members
  Primary,  // /etc/passwd gives it as the user's own group
};

struct CauseCase {
  const char* name;
  Port port;
  uid_t owner;  // the terminal's
  gid_t group;
  mode_t mode;
  const char* groups;  // setpriv's groups for the user: this login's
  Listing listed;      // how the databases give the user the port's group
  // What the server says after "Can't open com port."; {terminal}, {dir},
  // {link} and {middle} stand for the case's paths.
  const char* said;
};

std::string Substituted(std::string text, const std::string& key, const std::string& value) {
  for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at)) {
    text.replace(at, key.size(), value);
    at += value.size();
  }
  return text;
}

// A POSIX access list that gives the owner, the group and the mask read and
// write, nobody else anything, and `refused` nothing: as setfacl writes it.
bool RefuseByAccessList(const std::string& path, uid_t refused) {
  struct Entry {
    std::uint16_t tag, permissions;
    std::uint32_t id;
  };
  constexpr std::uint32_t kVersion = 2, kAnyone = 0xFFFFFFFF;
  const Entry entries[] = {{0x01, 6, kAnyone},
                           {0x02, 0, refused},
                           {0x04, 6, kAnyone},
                           {0x10, 6, kAnyone},
                           {0x20, 0, kAnyone}};
  char list[sizeof(kVersion) + sizeof(entries)];
  std::memcpy(list, &kVersion, sizeof(kVersion));
  std::memcpy(list + sizeof(kVersion), entries, sizeof(entries));
  return setxattr(path.c_str(), "system.posix_acl_access", list, sizeof(list), 0) == 0;
}

std::string FileText(const char* path) {
  std::ifstream file(path);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

class PortCause : public ::testing::TestWithParam<CauseCase> {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run the server as another user";
    ASSERT_EQ(access("/usr/bin/setpriv", X_OK), 0) << "setpriv (util-linux) is missing";
    ASSERT_TRUE(relay_.StartEmulator()) << relay_.Error();
    std::string pattern = (fs::temp_directory_path() / "vantrix-causes-XXXXXX").string();
    ASSERT_NE(mkdtemp(&pattern[0]), nullptr);
    dir_ = pattern;
    ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
    server_ = dir_ + "/server";
    fs::copy_file(RelayFixture::ServerPath(), server_);
    ASSERT_EQ(chmod(server_.c_str(), 0755), 0);
  }
  void TearDown() override {
    std::error_code ignored;
    if (!dir_.empty()) fs::remove_all(dir_, ignored);
  }

  // The databases the server's user sees, written beside it.
  void WriteDatabases(Listing listed) {
    const gid_t primary = listed == Listing::Primary ? kPortGroup : kUser;
    std::ofstream passwd(dir_ + "/passwd");
    passwd << FileText("/etc/passwd") << "vantrixcause:x:" << kUser << ":" << primary
           << "::/nonexistent:/bin/sh\nvantrixother:x:" << kOther << ":" << kOther
           << "::/nonexistent:/bin/sh\n";
    std::ofstream group(dir_ + "/group");
    group << FileText("/etc/group") << "vantrixcause:x:" << kUser << ":\nvantrixother:x:" << kOther
          << ":\nvantrixport:x:" << kPortGroup << ":"
          << (listed == Listing::Member ? "vantrixcause" : "") << "\n";
  }

  testsupport::ProgramResult RunServerAsUser(const std::string& port, const char* groups) {
    const std::string script =
        "mount --bind \"$1\"/passwd /etc/passwd && mount --bind \"$1\"/group /etc/group || "
        "exit 90; shift; exec \"$@\"";
    return testsupport::RunProgram(
        {"/usr/bin/unshare", "--mount", "/bin/sh", "-c", script, "sh", dir_, "/usr/bin/setpriv",
         "--reuid=" + std::to_string(kUser), "--regid=" + std::to_string(kUser), groups, "--",
         server_, "-P=" + port},
        kAtOnceMs);
  }

  RelayFixture relay_;
  std::string dir_;
  std::string server_;
};

TEST_P(PortCause, IsNamedWithItsFix) {
  const CauseCase& c = GetParam();
  WriteDatabases(c.listed);
  const std::string terminal = relay_.TerminalPath();
  const std::string link = dir_ + "/lcd";
  const std::string middle = dir_ + "/their-lcd";
  std::string port = terminal;
  switch (c.port) {
    case Port::Terminal:
      ASSERT_EQ(chown(terminal.c_str(), c.owner, c.group), 0);
      ASSERT_EQ(chmod(terminal.c_str(), c.mode), 0);
      break;
    case Port::PasswdFile:
      port = "/etc/passwd";
      break;
    case Port::NullDevice:
      port = "/dev/null";
      break;
    case Port::Folder:
      port = dir_;
      break;
    case Port::ChainThroughOther:
      fs::create_symlink(terminal, middle);
      ASSERT_EQ(lchown(middle.c_str(), kOther, kOther), 0);
      fs::create_symlink(middle, link);
      ASSERT_EQ(lchown(link.c_str(), kUser, kUser), 0);
      port = link;
      break;
    case Port::LinkToNothing:
      fs::create_symlink(dir_ + "/gone", link);
      ASSERT_EQ(lchown(link.c_str(), kUser, kUser), 0);
      port = link;
      break;
    case Port::NodeRefusingTheUser: {
      struct stat device;
      ASSERT_EQ(stat(terminal.c_str(), &device), 0);
      port = dir_ + "/ttyLCD";
      ASSERT_EQ(mknod(port.c_str(), S_IFCHR | c.mode, device.st_rdev), 0);
      ASSERT_EQ(chown(port.c_str(), c.owner, c.group), 0);
      if (!RefuseByAccessList(port, kUser)) {
        GTEST_SKIP() << "SKIPPED: " << dir_ << " takes no access lists: " << std::strerror(errno);
      }
      break;
    }
  }
  std::string said = c.said;
  for (const auto& [key, value] : {std::pair<std::string, std::string>{"{terminal}", terminal},
                                   {"{dir}", dir_},
                                   {"{link}", link},
                                   {"{middle}", middle}}) {
    said = Substituted(said, key, value);
  }

  const testsupport::ProgramResult server = RunServerAsUser(port, c.groups);
  EXPECT_EQ(server.exitCode, 1) << server.out << server.err;
  EXPECT_EQ(server.err, kCantOpen + said);
}

INSTANTIATE_TEST_SUITE_P(
    PortCause, PortCause,
    ::testing::Values(
        CauseCase{"NotInTheGroup", Port::Terminal, 0, kPortGroup, 0660, "--clear-groups",
                  Listing::No,
                  "CreateFileA failed with error 13: Permission denied.\n"
                  "Only the group vantrixport may open {terminal}, and vantrixcause is not in it: "
                  "add the user to it (sudo usermod -aG vantrixport vantrixcause), log in again, "
                  "and start the server again.\n"},
        CauseCase{"InTheGroupButNotInThisLogin", Port::Terminal, 0, kPortGroup, 0660,
                  "--clear-groups", Listing::Member,
                  "CreateFileA failed with error 13: Permission denied.\n"
                  "vantrixcause is in the group vantrixport, which may open {terminal}, but not in "
                  "this login, begun before the user was added: log in again (or run newgrp "
                  "vantrixport), then start the server again.\n"},
        CauseCase{"ItsOwnGroupButNotInThisLogin", Port::Terminal, 0, kPortGroup, 0660,
                  "--clear-groups", Listing::Primary,
                  "CreateFileA failed with error 13: Permission denied.\n"
                  "vantrixcause is in the group vantrixport, which may open {terminal}, but not in "
                  "this login, begun before the user was added: log in again (or run newgrp "
                  "vantrixport), then start the server again.\n"},
        CauseCase{"InTheGroupThatMayNotOpenIt", Port::Terminal, 0, kPortGroup, 0600,
                  "--groups=64124", Listing::Member,
                  "CreateFileA failed with error 13: Permission denied.\n"
                  "Only root may open {terminal} (owner root, group vantrixport, mode 0600), not "
                  "its group: have root give the group read and write (chmod g+rw, or a udev rule "
                  "for a device that comes and goes), then be in that group.\n"},
        CauseCase{"InTheGroupButRefusedByAnAccessList", Port::NodeRefusingTheUser, 0, kPortGroup,
                  0660, "--groups=64124", Listing::Member,
                  "CreateFileA failed with error 13: Permission denied.\n"
                  "This user may not open the port, and its owner, group and mode do not tell "
                  "why: look at the folders on the way, access lists (getfacl) and security "
                  "modules.\n"},
        CauseCase{"RootsAlone", Port::Terminal, 0, 0, 0600, "--clear-groups", Listing::No,
                  "CreateFileA failed with error 13: Permission denied.\n"
                  "Only root may open {terminal} (owner root, group root, mode 0600), not its "
                  "group: have root give the group read and write (chmod g+rw, or a udev rule for "
                  "a device that comes and goes), then be in that group.\n"},
        CauseCase{"AnotherUsersTerminal", Port::Terminal, kOther, kTtyGroup, 0620, "--clear-groups",
                  Listing::No,
                  "CreateFileA failed with error 13: Permission denied.\n"
                  "{terminal} belongs to user vantrixother (a terminal of their login, say), not "
                  "to vantrixcause: name the port the LCD controller is on.\n"},
        CauseCase{"APlainFile", Port::PasswdFile, 0, 0, 0, "--clear-groups", Listing::No,
                  "CreateFileA failed with error 13: Permission denied.\n"
                  "/etc/passwd is a regular file, no serial port: name the port the LCD "
                  "controller is on.\n"},
        CauseCase{"ADeviceAnyoneMayOpenButNoTerminal", Port::NullDevice, 0, 0, 0,
                  "--clear-groups", Listing::No,
                  "CreateFileA failed with error 25: Inappropriate ioctl for device.\n"
                  "That is no serial port: name the port the LCD controller is on.\n"},
        CauseCase{"AFolder", Port::Folder, 0, 0, 0, "--clear-groups", Listing::No,
                  "CreateFileA failed with error 21: Is a directory.\n"
                  "{dir} is a folder, no serial port: name the port the LCD controller is on.\n"},
        CauseCase{"AChainThroughAnotherUsersLink", Port::ChainThroughOther, 0, 0, 0,
                  "--clear-groups", Listing::No,
                  "\nThe port's name leads to another user's link or device: not opened.\n"
                  "{middle} is a link of user vantrixother: make a link of your own to the "
                  "device, or name the device itself.\n"},
        CauseCase{"ALinkToNothing", Port::LinkToNothing, 0, 0, 0, "--clear-groups", Listing::No,
                  "CreateFileA failed with error 2: No such file or directory.\n"
                  "{link} leads to {dir}/gone, which is not there: plug the device in (or start "
                  "the emulator) again, or name the port anew.\n"}),
    [](const ::testing::TestParamInfo<CauseCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace robusttest
