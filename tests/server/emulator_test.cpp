// The LCD controller emulator that the process-level suites rely on: its
// answers and faults, and how it starts and stops.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <filesystem>
#include <fstream>

#include "emulator/answer.h"
#include "emulator/options.h"
#include "platform/serial_port.h"
#include "program.h"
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

// getopt_long's forms: a value joined by '=' or in the next argument, a
// name shortened while it stays unambiguous, -h; and what is refused, with
// the line that names it.
TEST(EmulatorOptions, TakeTheGnuFormsAndNameWhatTheyRefuse) {
  EXPECT_EQ(Parse({"--delay-ms=250"}).delayMs, 250);
  EXPECT_EQ(Parse({"--delay", "250"}).delayMs, 250);
  EXPECT_EQ(Parse({"--link", "/tmp/x", "--pace"}).linkPath, "/tmp/x");
  const struct {
    std::vector<std::string> arguments;
    emulator::ParseOutcome outcome;
    const char* error;
  } cases[] = {
      {{"--help"}, emulator::ParseOutcome::Help, ""},
      {{"-h"}, emulator::ParseOutcome::Help, ""},
      {{"--silent", "--version"}, emulator::ParseOutcome::Version, ""},
      {{"--frobnicate=1"}, emulator::ParseOutcome::Error, "unknown option '--frobnicate'"},
      {{"--fault"}, emulator::ParseOutcome::Error, "unknown option '--fault'"},  // ambiguous
      {{"-x"}, emulator::ParseOutcome::Error, "unknown option '-x'"},
      {{"--silent=1"}, emulator::ParseOutcome::Error, "option '--silent' takes no value"},
      {{"--link"}, emulator::ParseOutcome::Error, "option '--link' needs a value"},
      {{"--partial", "x"}, emulator::ParseOutcome::Error, "--partial needs a number from 0 to 100000"},
      {{"stray"}, emulator::ParseOutcome::Error, "unexpected argument 'stray'"},
  };
  for (const auto& c : cases) {
    std::vector<const char*> argv = {"emulator"};
    for (const std::string& a : c.arguments) argv.push_back(a.c_str());
    Options options;
    std::string error;
    EXPECT_EQ(emulator::ParseOptions(static_cast<int>(argv.size()), argv.data(), options, error),
              c.outcome)
        << c.arguments[0];
    EXPECT_EQ(error, c.error) << c.arguments[0];
  }
}

// The program: exit code 1 and the line for an option it cannot take, 0
// for --help and --version.
TEST(EmulatorProgram, HelpVersionAndRefusals) {
  const std::string path = testsupport::RelayFixture::EmulatorPath();
  const testsupport::ProgramResult refused = testsupport::RunProgram({path, "--frobnicate"}, 10000);
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err, path + ": unknown option '--frobnicate'\nTry '" + path +
                             " --help' for more information.\n");
  const testsupport::ProgramResult help = testsupport::RunProgram({path, "--help"}, 10000);
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_EQ(help.out, emulator::UsageText(path.c_str()));
  const testsupport::ProgramResult version = testsupport::RunProgram({path, "--version"}, 10000);
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_EQ(version.out, "vantrix emulator " VANTRIX_TEST_RELEASE "\n");
}

// Opens `path` for reading and writing as an ordinary user would (uid
// 65534 when this runs as root), in a child; gives 0 or the errno.
int OpenAsOrdinaryUser(const std::string& path) {
  const pid_t child = fork();
  if (child == 0) {
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(250);
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    _exit(fd < 0 ? errno : 0);
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// A server killed while it holds the port leaves the terminal in exclusive
// mode; the emulator ends it, as the last close of a real port would, so
// that a server an ordinary user starts next can open the port. While the
// holder lives, the port stays its own.
TEST(EmulatorTerminal, ExclusiveModeOfAKilledHolderIsEnded) {
  testsupport::RelayFixture relay;
  ASSERT_TRUE(relay.StartEmulator()) << relay.Error();
  const std::string path = relay.TerminalPath();
  // As root the terminal is root's: an ordinary user is let in by its mode.
  if (geteuid() == 0) {
    ASSERT_EQ(chmod(path.c_str(), 0666), 0);
  }
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t holder = fork();
  if (holder == 0) {
    // The server's own open: the lock, then exclusive mode.
    platform::SerialPort port;
    const bool opened = port.Open(path.c_str()).ok;
    if (write(ready[1], opened ? "1" : "0", 1) != 1) _exit(1);
    for (;;) pause();
  }
  ASSERT_GT(holder, 0);
  char opened = 0;
  ASSERT_EQ(read(ready[0], &opened, 1), 1);
  close(ready[0]);
  close(ready[1]);
  ASSERT_EQ(opened, '1');
  // Several looks of the emulator's pass: the live holder keeps the port.
  usleep(100000);
  EXPECT_EQ(OpenAsOrdinaryUser(path), EBUSY);

  kill(holder, SIGKILL);
  int status = 0;
  ASSERT_EQ(waitpid(holder, &status, 0), holder);
  int result = -1;
  for (int look = 0; look < 100 && result != 0; ++look) {
    result = OpenAsOrdinaryUser(path);
    if (result != 0) usleep(20000);
  }
  EXPECT_EQ(result, 0) << "the killed holder's exclusive mode stayed: " << std::strerror(result);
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
