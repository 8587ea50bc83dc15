// Another user's processes and the channel. The objects are created for
// their owner alone (mode 0600) and used only when they belong to this user
// and nobody else may open them, so a process of another user can neither
// open a running server's channel nor stand where its names go.
// Needs root to run a process as another user (nobody, through setpriv);
// it creates nothing that outlives the test. Without root these cases skip,
// and ctest counts the skip as a failure: an unproven access rule is not a pass.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "channel_probe.h"
#include "child_process.h"
#include "platform/object_handle.h"
#include "relay_fixture.h"
#include "robust_helpers.h"

namespace robusttest {
namespace {

namespace fs = std::filesystem;
using testsupport::Program;
using testsupport::ProgramResult;
using testsupport::RelayFixture;

const char kSetpriv[] = "/usr/bin/setpriv";
const std::vector<std::string> kAsNobody = {kSetpriv, "--reuid=65534", "--regid=65534",
                                            "--clear-groups", "--"};
const std::vector<int> kRequest = {17, 1, 65, 83};

// Copies of the programs that the other user may run, whatever the
// permissions of the build tree; removed with the object.
class ProgramsForAnotherUser {
 public:
  ProgramsForAnotherUser() {
    std::string pattern = (fs::temp_directory_path() / "vantrix-access-XXXXXX").string();
    if (!mkdtemp(&pattern[0])) return;
    directory_ = pattern;
    chmod(directory_.c_str(), 0755);
  }
  ~ProgramsForAnotherUser() {
    std::error_code ignored;
    if (!directory_.empty()) fs::remove_all(directory_, ignored);
  }
  // The copy's path, or "" when it could not be made.
  std::string Copy(const std::string& path) {
    if (directory_.empty()) return "";
    const fs::path target = fs::path(directory_) / fs::path(path).filename();
    std::error_code error;
    fs::copy_file(path, target, fs::copy_options::overwrite_existing, error);
    if (error) return "";
    fs::permissions(target, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec,
                    error);
    return error ? "" : target.string();
  }

 private:
  std::string directory_;
};

std::vector<std::string> AsNobody(const std::vector<std::string>& argv) {
  std::vector<std::string> command = kAsNobody;
  command.insert(command.end(), argv.begin(), argv.end());
  return command;
}

class AnotherUser : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run a process as another user";
    ASSERT_EQ(access(kSetpriv, X_OK), 0) << "setpriv (util-linux) is missing";
    client_ = programs_.Copy(ClientPath());
    self_ = programs_.Copy(testsupport::SelfPath());
    ASSERT_FALSE(client_.empty());
    ASSERT_FALSE(self_.empty());
    // setpriv itself works here: the other user runs and is who we think.
    const ProgramResult id = testsupport::RunProgram(AsNobody({"/usr/bin/id", "-u"}));
    ASSERT_EQ(id.exitCode, 0) << id.err;
    ASSERT_EQ(id.out, "65534\n");
  }

  ProgramsForAnotherUser programs_;
  std::string client_;
  std::string self_;
};

TEST_F(AnotherUser, CannotOpenARunningServersChannel) {
  RelayFixture relay;
  ASSERT_TRUE(relay.Start()) << relay.Error();
  ASSERT_TRUE(AwaitReady(kStartMs));
  const std::string before = relay.ServerOut();

  for (const std::string& option : {MessageArgument(kRequest), std::string("-X")}) {
    const ProgramResult run = testsupport::RunProgram(AsNobody({client_, option}), kStartMs);
    EXPECT_EQ(run.exitCode, 1) << option;
    EXPECT_EQ(run.err, kStartClientFailed) << option;
    EXPECT_EQ(run.out, "") << option;
  }

  // Untouched: no cycle ran, the ready signal is there, the flag clear.
  EXPECT_TRUE(relay.ServerRunning());
  EXPECT_EQ(relay.ServerOut(), before);
  const ChannelState state = ReadChannelState();
  EXPECT_TRUE(IsStartState(state)) << Describe(state);
  EXPECT_TRUE(relay.Frames().empty());

  // The owner's post is served as before.
  const ProgramResult posted = RunClient({MessageArgument(kRequest)});
  EXPECT_EQ(posted.exitCode, 0) << posted.err;
  DataPackage reply = {};
  ASSERT_TRUE(Fetch(reply, kExchangeBoundMs));
  EXPECT_EQ(Elements(reply), (std::vector<int>{0, 1, 66, 0}));
  const ProgramResult stop = RunClient({"-X"});
  EXPECT_EQ(stop.exitCode, 0) << stop.err;
  EXPECT_EQ(relay.WaitForServerExit(kStartMs).exitCode, 0);
}

// Another user's channel is theirs alone: its names carry their user id, so
// ours go beside them, and neither server nor client of ours opens theirs.
TEST_F(AnotherUser, ChannelOfAnotherUserStandsApartFromOurs) {
  Program squatter;
  ASSERT_TRUE(squatter.Start(AsNobody({self_, "--child", "squat"})));
  ASSERT_TRUE(squatter.WaitForOutput("squatted\n", kStartMs)) << squatter.Err();
  // Nor does a client of ours open it.
  const ProgramResult client = RunClient({"-X"});
  EXPECT_EQ(client.exitCode, 1);
  EXPECT_EQ(client.err, kStartClientFailed);

  RelayFixture relay;
  ASSERT_TRUE(relay.Start()) << relay.Error();
  const ProgramResult posted = RunClient({MessageArgument(kRequest)});
  EXPECT_EQ(posted.exitCode, 0) << posted.err;
  DataPackage reply = {};
  ASSERT_TRUE(Fetch(reply, kExchangeBoundMs));
  EXPECT_EQ(Elements(reply), (std::vector<int>{0, 1, 66, 0}));
  ASSERT_TRUE(RequestShutdown());
  EXPECT_EQ(relay.WaitForServerExit(kStartMs).exitCode, 0);

  squatter.CloseInput();
  EXPECT_EQ(squatter.Wait(kStartMs).exitCode, 0);
}

}  // namespace
}  // namespace robusttest
