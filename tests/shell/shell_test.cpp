// The programs in an interactive bash on a real terminal, as a user starts
// them: the emulator as a background job while the user goes on typing, and
// the server in the foreground ended with Ctrl-C.
#include <gtest/gtest.h>

#include <string>

#include "interactive_shell.h"
#include "shell_session.h"
#include "relay_fixture.h"

#ifndef VANTRIX_CLIENT_PATH
#define VANTRIX_CLIENT_PATH ""
#endif

namespace {

using testsupport::RelayFixture;
using testsupport::ShellCommand;

constexpr std::uint32_t kCommandMs = 30000;

class ShellSession : public ShellTest {
 protected:
  // Starts the emulator as a background job linked at <dir>/lcd, as the
  // README shows; true once it printed its terminal.
  bool StartEmulatorJob() {
    const std::size_t from = shell_.Output().size();
    const ShellCommand started =
        shell_.Run(RelayFixture::EmulatorPath() + " --link " + directory_ + "/lcd &", kCommandMs);
    return started.finished && started.status == 0 &&
           shell_.WaitForText("/dev/pts/", from, kCommandMs);
  }

};

// A background job that reads its terminal is stopped by the shell; the
// emulator must not read a terminal, however much the user types.
TEST_F(ShellSession, BackgroundEmulatorIsNeverStoppedByTheShell) {
  const std::size_t from = shell_.Output().size();
  ASSERT_TRUE(StartEmulatorJob()) << shell_.Output();
  for (const char* line : {"echo typed", "true", "cd ."}) {
    EXPECT_TRUE(shell_.Run(line, kCommandMs).finished);
  }
  const ShellCommand jobs = shell_.Run("jobs -l", kCommandMs);
  ASSERT_TRUE(jobs.finished);
  EXPECT_NE(jobs.output.find("Running"), std::string::npos) << jobs.output;
  EXPECT_EQ(shell_.Output().find("Stopped", from), std::string::npos) << shell_.Output();

  // Still serving: a server on its link starts and relays the client's
  // shutdown request end to end.
  ASSERT_TRUE(shell_.Run(RelayFixture::ServerPath() + " -P=" + directory_ + "/lcd &", kCommandMs)
                  .finished);
  ASSERT_TRUE(shell_.WaitForText("Startup done.", from, kCommandMs)) << shell_.Output();
  const ShellCommand shutdown = shell_.Run(std::string(VANTRIX_CLIENT_PATH) + " -X", kCommandMs);
  EXPECT_EQ(shutdown.status, 0) << shutdown.output;
  const ShellCommand server = shell_.Run("wait %2; echo \"server: $?\"", kCommandMs);
  EXPECT_NE(server.output.find("server: 0\n"), std::string::npos) << shell_.Output();
  EXPECT_NE(shell_.Output().find("\nShutdown requested.\n", from), std::string::npos)
      << shell_.Output();

  // A job that was never stopped ends on a plain kill.
  const ShellCommand killed = shell_.Run("kill %1; wait %1; echo \"emulator: $?\"; wait", kCommandMs);
  EXPECT_TRUE(killed.finished);
  EXPECT_NE(killed.output.find("emulator: 0\n"), std::string::npos) << killed.output;
  EXPECT_EQ(shell_.Run("jobs", kCommandMs).output, "");
}

// Ctrl-C at the terminal goes to the foreground server: the ordered
// shutdown, "Clean exit.", exit code 0, the channel's names gone, and the
// client then finds no server at all.
TEST_F(ShellSession, CtrlCEndsTheForegroundServerCleanly) {
  ASSERT_TRUE(StartEmulatorJob()) << shell_.Output();
  const std::size_t from = shell_.Output().size();
  ASSERT_TRUE(shell_.Type(RelayFixture::ServerPath() + " -P=" + directory_ + "/lcd"));
  ASSERT_TRUE(shell_.WaitForText("\nStartup done.\n", from, kCommandMs)) << shell_.Output();
  ASSERT_TRUE(RelayFixture::ChannelNamesLeft() != "") << "the server made no channel";

  ASSERT_TRUE(shell_.Press("C-c"));
  const ShellCommand server = shell_.WaitForPrompt(from, kCommandMs);
  ASSERT_TRUE(server.finished) << server.output;
  EXPECT_EQ(server.status, 0) << server.output;
  EXPECT_NE(server.output.find("\nStartup done.\n"), std::string::npos) << server.output;
  EXPECT_NE(server.output.find("\nClean exit.\n"), std::string::npos) << server.output;
  EXPECT_EQ(server.output.find("Shutdown requested."), std::string::npos) << server.output;
  EXPECT_EQ(RelayFixture::ChannelNamesLeft(), "");

  const ShellCommand client = shell_.Run(std::string(VANTRIX_CLIENT_PATH) + " -X", kCommandMs);
  EXPECT_EQ(client.status, 1);
  EXPECT_NE(client.output.find("StartClient() failed."), std::string::npos) << client.output;
}

}  // namespace
