// A test's interactive shell (tests/support/interactive_shell.h) in a
// scratch directory of the build tree; at the test's end the shell's
// background jobs are ended and the directory removed.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "interactive_shell.h"

#ifndef VANTRIX_SHELL_WORK
#define VANTRIX_SHELL_WORK "/tmp"
#endif

class ShellTest : public ::testing::Test {
 protected:
  static constexpr std::uint32_t kEndMs = 60000;

  // Fills the directory and the shell's settings before the shell starts.
  virtual void Prepare(testsupport::ShellConfig&) {}

  void SetUp() override {
    std::string pattern = std::string(VANTRIX_SHELL_WORK) + "/session-XXXXXX";
    ASSERT_NE(mkdtemp(&pattern[0]), nullptr);
    directory_ = pattern;
    testsupport::ShellConfig config;
    config.directory = directory_;
    Prepare(config);
    ASSERT_TRUE(shell_.Start(config)) << shell_.Error();
  }
  void TearDown() override {
    shell_.Run("kill $(jobs -p) 2>/dev/null; wait", kEndMs);
    shell_.Stop();
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
  }

  std::string directory_;
  testsupport::InteractiveShell shell_;
};
