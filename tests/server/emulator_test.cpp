// The LCD controller emulator that the process-level suites rely on: its
// answers and faults, and how it starts and stops.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <filesystem>

#include "emulator/answer.h"
#include "emulator/options.h"
#include "relay_fixture.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using emulator::AnswerFor;
using emulator::Options;

Options Parse(std::vector<std::string> arguments) {
  std::vector<const char*> argv = {"emulator"};
  for (const std::string& a : arguments) argv.push_back(a.c_str());
  Options options;
  std::string error;
  EXPECT_EQ(emulator::ParseOptions(static_cast<int>(argv.size()), argv.data(), options, error),
            emulator::ParseOutcome::Run)
      << error;
  return options;
}

TEST(EmulatorAnswers, Defaults) {
  const Options options;
  struct Case {
    Bytes frame;
    Bytes answer;
  } cases[] = {
      {{17, 1, 5, 23}, {6}},
      {{17, 1, 255, 17}, {1}},  // never 0
      {{17, 0, 17}, {1}},
      {{18, 2, 200, 100, 64}, {2, 200, 2, 200, 100, 246, 3}},
      {{18, 0, 18}, {2, 0, 0, 0, 3}},
      {{72, 1, 1, 74}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(AnswerFor(c.frame, options, true), c.answer);
}

TEST(EmulatorAnswers, FixedAnswersAndFaults) {
  const Bytes shortFrame = {17, 1, 5, 23};
  const Bytes longFrame = {18, 1, 9, 28};
  EXPECT_EQ(AnswerFor(shortFrame, Parse({"--short-answer", "0"}), true), Bytes{0});
  EXPECT_EQ(AnswerFor(longFrame, Parse({"--long-answer=7,9,1,2"}), true),
            (Bytes{7, 9, 2, 1, 2, 14, 3}));
  EXPECT_EQ(AnswerFor(longFrame, Parse({"--long-answer", "7,9", "--bad-checksum"}), true),
            (Bytes{7, 9, 0, 10, 3}));
  EXPECT_EQ(AnswerFor(shortFrame, Parse({"--noise", "2", "--extra", "1"}), true),
            (Bytes{160, 161, 6, 224}));
  EXPECT_EQ(AnswerFor(longFrame, Parse({"--partial", "2"}), true), (Bytes{2, 9}));
  EXPECT_EQ(AnswerFor(longFrame, Parse({"--silent"}), true), Bytes{});
  EXPECT_EQ(AnswerFor(longFrame, Parse({"--silent"}), false), (Bytes{2, 9, 1, 9, 19, 3}));

  const Bytes oversize = AnswerFor(longFrame, Parse({"--oversize", "125"}), true);
  ASSERT_EQ(oversize.size(), 3u + 125u + 2u);
  EXPECT_EQ(oversize[2], 125);
  EXPECT_EQ(oversize.back(), 3);
}

TEST(EmulatorAnswers, RefusesBadOptions) {
  for (std::vector<std::string> arguments :
       std::vector<std::vector<std::string>>{{"--oversize", "124"},
                                             {"--short-answer", "256"},
                                             {"--long-answer", "7"},
                                             {"--delay-ms"},
                                             {"--silent=1"},
                                             {"--frobnicate"}}) {
    std::vector<const char*> argv = {"emulator"};
    for (const std::string& a : arguments) argv.push_back(a.c_str());
    Options options;
    std::string error;
    EXPECT_EQ(emulator::ParseOptions(static_cast<int>(argv.size()), argv.data(), options, error),
              emulator::ParseOutcome::Error)
        << arguments[0];
    EXPECT_FALSE(error.empty());
  }
}

TEST(EmulatorFrames, SplitsAStreamIntoFrames) {
  emulator::FrameAssembler assembler;
  const Bytes stream = {17, 1, 5, 23, 18, 0, 18, 72, 2, 1, 2, 77};
  std::vector<Bytes> frames;
  for (std::uint8_t byte : stream) {
    if (assembler.Add(byte)) frames.push_back(assembler.Frame());
  }
  EXPECT_EQ(frames, (std::vector<Bytes>{{17, 1, 5, 23}, {18, 0, 18}, {72, 2, 1, 2, 77}}));
  EXPECT_FALSE(assembler.InFrame());
}

TEST(EmulatorProgram, LinksItsTerminalAndRemovesTheLinkWhenStopped) {
  const std::string directory = ::testing::TempDir() + "emulator-link-" + std::to_string(getpid());
  std::filesystem::create_directories(directory);
  const std::string link = directory + "/port";
  std::filesystem::create_symlink("/dev/null", link);  // an old link is replaced

  for (bool bySignal : {true, false}) {
    testsupport::Program emulator;
    ASSERT_TRUE(emulator.Start({testsupport::RelayFixture::EmulatorPath(), "--link", link}));
    ASSERT_TRUE(emulator.WaitForOutput("\n", 10000));
    const std::string terminal = emulator.Out().substr(0, emulator.Out().find('\n'));
    EXPECT_EQ(terminal.rfind("/dev/pts/", 0), 0u) << terminal;
    EXPECT_EQ(std::filesystem::read_symlink(link).string(), terminal);
    if (bySignal) {
      emulator.Signal(SIGTERM);
    } else {
      emulator.CloseInput();
    }
    const testsupport::ProgramResult end = emulator.Wait(10000);
    EXPECT_EQ(end.exitCode, 0) << end.err;
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link))) << bySignal;
  }
  std::filesystem::remove_all(directory);
}

}  // namespace
