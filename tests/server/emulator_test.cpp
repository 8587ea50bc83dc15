// The LCD controller emulator that the process-level suites rely on: its
// answers and faults, and how it starts and stops.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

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
  std::filesystem::create_symlink("/dev/null", link);  // a link to no terminal is replaced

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

// --link never takes a path over from a terminal still in use, so one
// user's emulator cannot steal another's; a link left by an emulator that
// was killed (its terminal gone with it) is replaced.
class EmulatorLink : public ::testing::Test {
 protected:
  void SetUp() override {
    directory_ = ::testing::TempDir() + "emulator-link-owner-" + std::to_string(getpid());
    std::filesystem::remove_all(directory_);
    std::filesystem::create_directories(directory_);
    link_ = directory_ + "/lcd";
  }
  void TearDown() override {
    for (int held : heldTerminals_) close(held);
    std::filesystem::remove_all(directory_);
  }

  // Keeps an emulator's terminal number ours after the emulator is killed:
  // a pty's number is given to another program only once every side of it
  // is closed, and its node still goes with the emulator's side. Without
  // this, any program on the machine may get the number next, and its
  // terminal, live, rightly keeps the link from being replaced.
  void HoldNumberOf(const std::string& terminal) {
    const int held = open(terminal.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(held, 0) << terminal;
    heldTerminals_.push_back(held);
  }

  // Starts an emulator on the link; its terminal, or "" when it ended.
  std::string Start(testsupport::Program& emulator) {
    EXPECT_TRUE(emulator.Start({testsupport::RelayFixture::EmulatorPath(), "--link", link_}));
    if (!emulator.WaitForOutput("\n", 10000)) return "";
    return emulator.Out().substr(0, emulator.Out().find('\n'));
  }

  // An emulator that must refuse the link: it ends at once with exit code 1
  // and says why on standard error, printing no terminal.
  void ExpectRefused(const std::string& why) {
    testsupport::Program second;
    ASSERT_TRUE(second.Start({testsupport::RelayFixture::EmulatorPath(), "--link", link_}));
    const testsupport::ProgramResult refused = second.Wait(10000);
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_EQ(refused.out, "");
    EXPECT_NE(refused.err.find("emulator: can't link " + link_ + ": "), std::string::npos)
        << refused.err;
    EXPECT_NE(refused.err.find(why), std::string::npos) << refused.err;
  }

  std::string directory_;
  std::string link_;
  std::vector<int> heldTerminals_;
};

TEST_F(EmulatorLink, RefusesALinkToALiveEmulatorsTerminal) {
  testsupport::Program first;
  const std::string terminal = Start(first);
  ASSERT_EQ(terminal.rfind("/dev/pts/", 0), 0u) << terminal << first.Err();

  ExpectRefused(terminal + ", a terminal still in use");
  EXPECT_EQ(std::filesystem::read_symlink(link_).string(), terminal) << "the link stays the first's";
  EXPECT_TRUE(first.Running());

  // The refused one removed nothing on its way out; the first still does.
  first.Signal(SIGTERM);
  EXPECT_EQ(first.Wait(10000).exitCode, 0);
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link_)));
}

TEST_F(EmulatorLink, ReplacesTheLinkOfAKilledEmulator) {
  testsupport::Program killed;
  const std::string dead = Start(killed);
  ASSERT_FALSE(dead.empty()) << killed.Err();
  HoldNumberOf(dead);
  killed.Signal(SIGKILL);
  killed.Wait(10000);
  ASSERT_EQ(std::filesystem::read_symlink(link_).string(), dead) << "a killed emulator leaves its link";
  ASSERT_FALSE(std::filesystem::exists(dead)) << "its terminal went with it";

  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    testsupport::Program next;
    const std::string terminal = Start(next);
    ASSERT_EQ(terminal.rfind("/dev/pts/", 0), 0u) << terminal << next.Err();
    EXPECT_EQ(std::filesystem::read_symlink(link_).string(), terminal);
    HoldNumberOf(terminal);
    next.Signal(SIGKILL);
    next.Wait(10000);
  }
}

TEST_F(EmulatorLink, ReplacesALinkToNothingAndRefusesWhatIsNoLink) {
  std::filesystem::create_symlink("/dev/pts/no-such-terminal", link_);
  {
    testsupport::Program emulator;
    const std::string terminal = Start(emulator);
    ASSERT_FALSE(terminal.empty()) << emulator.Err();
    EXPECT_EQ(std::filesystem::read_symlink(link_).string(), terminal);
    emulator.CloseInput();
    EXPECT_EQ(emulator.Wait(10000).exitCode, 0);
  }

  const struct {
    const char* name;
    bool directory;
  } paths[] = {{"a file", false}, {"a directory", true}};
  for (const auto& path : paths) {
    SCOPED_TRACE(path.name);
    if (path.directory) {
      std::filesystem::create_directory(link_);
    } else {
      std::ofstream(link_) << "someone's notes\n";
    }
    ExpectRefused("not a symbolic link");
    EXPECT_EQ(std::filesystem::is_directory(link_), path.directory);
    if (!path.directory) {
      std::ifstream kept(link_);
      std::string line;
      std::getline(kept, line);
      EXPECT_EQ(line, "someone's notes") << "the file is left as it was";
    }
    std::filesystem::remove_all(link_);
  }
}

}  // namespace
