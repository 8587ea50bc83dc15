// The LCD controller emulator that the process-level suites rely on: its
// answers and faults, and how it starts and stops.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <deque>
#include <utility>

#include <filesystem>
#include <fstream>

#include "emulator/answer.h"
#include "emulator/options.h"
#include "emulator/random_faults.h"
#include "emulator/transmitter.h"
#include "emulator/usb_adapter.h"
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
  // The whole name is no shortening of the longer one beside it.
  const Options oneFrame = Parse({"--fault-frame=3"});
  EXPECT_EQ(oneFrame.faultFrame, 3);
  EXPECT_EQ(oneFrame.faultFrames, -1);
  EXPECT_EQ(Parse({"--fault-frames", "3"}).faultFrame, -1);
  EXPECT_EQ(Parse({"--pace"}).baud, 115200);
  EXPECT_EQ(Parse({"--pace", "--baud", "9600"}).baud, 9600);
  EXPECT_EQ(Parse({"--baud=250000"}).baud, 250000);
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
      {{"--fault-frame", "0"}, emulator::ParseOutcome::Error,
       "--fault-frame needs a number from 1 to 1000000000"},
      {{"--fault-frames", "1", "--fault-frame", "2"}, emulator::ParseOutcome::Error,
       "--fault-frame and --fault-frames can't be given together"},
      {{"--hangup-ms", "50"}, emulator::ParseOutcome::Error, "--hangup-ms needs --link"},
      {{"--link", "/tmp/x", "--hangup-ms", "10001"}, emulator::ParseOutcome::Error,
       "--hangup-ms needs a number from 0 to 10000"},
      {{"--link", "/tmp/x", "--hangup-ms", "5", "--fault-seed", "1"},
       emulator::ParseOutcome::Error, "--hangup-ms can't be given with --fault-seed"},
      {{"--usb-latency-ms", "0"}, emulator::ParseOutcome::Error,
       "--usb-latency-ms needs a number from 1 to 255"},
      {{"--usb-latency-ms=256"}, emulator::ParseOutcome::Error,
       "--usb-latency-ms needs a number from 1 to 255"},
      {{"--baud", "0"}, emulator::ParseOutcome::Error, "--baud needs a number from 50 to 4000000"},
      {{"--baud=4000001"}, emulator::ParseOutcome::Error,
       "--baud needs a number from 50 to 4000000"},
      {{"--link", "/tmp/x", "--hangup-ms", "0", "--fault-frame", "1", "--usb-latency-ms", "255"},
       emulator::ParseOutcome::Run, ""},
      // A seeded hang-up, like --hangup-ms, leads to the next terminal by
      // the link alone.
      {{"--fault-seed", "1", "--fault-rates", "slow=0.5,hangup=0.1"},
       emulator::ParseOutcome::Error, "--fault-rates with hangup needs --link"},
      {{"--link", "/tmp/x", "--fault-seed", "1", "--fault-rates", "slow=0.5,hangup=0.1"},
       emulator::ParseOutcome::Run, ""},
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

// Paced, each byte an answer sends is due one byte time of the rate after
// the one before it (ten bits: 1041.7 us at 9600 baud, 86.8 at 115200),
// and an answer queued while one is on the line follows it.
TEST(EmulatorTransmitter, PacesAnswersAtTheRateGiven) {
  const struct {
    int baud;
    std::int64_t byteUs;
  } cases[] = {{115200, 87}, {9600, 1042}, {250000, 40}, {1200, 8333}};
  for (const auto& c : cases) {
    EXPECT_EQ(emulator::LineTimeUs(1, c.baud), c.byteUs) << c.baud;
    emulator::Transmitter line(true, c.baud);
    line.Schedule({1, 2, 3}, 1000);
    line.Schedule({4}, 1000);
    const std::vector<emulator::TimedByte> sent = line.TakeDue(1000 + 10 * c.byteUs);
    ASSERT_EQ(sent.size(), 4u) << c.baud;
    for (std::size_t i = 0; i < sent.size(); ++i) {
      EXPECT_EQ(sent[i].byte, i + 1) << c.baud;
      EXPECT_EQ(sent[i].dueUs, 1000 + static_cast<std::int64_t>(i + 1) * c.byteUs) << c.baud;
    }
  }
  emulator::Transmitter instant(false, 9600);
  instant.Schedule({1, 2}, 500);
  EXPECT_EQ(instant.NextDueUs(), 500);
}

// The program: exit code 1 and the line for an option it cannot take, 0
// for --help and --version.
TEST(EmulatorProgram, HelpVersionAndRefusals) {
  const std::string path = testsupport::RelayFixture::EmulatorPath();
  const struct {
    std::vector<std::string> options;
    const char* error;
  } refusals[] = {
      {{"--frobnicate"}, "unknown option '--frobnicate'"},
      // Options that cannot go together are told apart from the getopt_long
      // loop, and refused the same way.
      {{"--fault-frame", "2", "--fault-frames", "1"},
       "--fault-frame and --fault-frames can't be given together"},
      {{"--hangup-ms", "5"}, "--hangup-ms needs --link"},
  };
  for (const auto& refusal : refusals) {
    std::vector<std::string> argv = {path};
    argv.insert(argv.end(), refusal.options.begin(), refusal.options.end());
    const testsupport::ProgramResult refused = testsupport::RunProgram(argv, 10000);
    EXPECT_EQ(refused.exitCode, 1) << refusal.error;
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err, path + ": " + refusal.error + "\nTry '" + path +
                               " --help' for more information.\n");
  }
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

std::int64_t NowUs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

constexpr std::int64_t kMs = 1000;  // in microseconds

Bytes ShortFrame(std::uint8_t p0) { return {17, 1, p0, static_cast<std::uint8_t>(18 + p0)}; }

// A command 18 frame with `length` payload bytes 0, 1, 2, ...
Bytes LongFrame(std::uint8_t length) {
  Bytes frame = {18, length};
  unsigned sum = 18u + length;
  for (unsigned i = 0; i < length; ++i) {
    frame.push_back(static_cast<std::uint8_t>(i));
    sum += i;
  }
  frame.push_back(static_cast<std::uint8_t>(sum & 0xFFu));
  return frame;
}

// What came in one read of the terminal, and when the read returned.
struct Burst {
  std::int64_t atUs;
  Bytes bytes;
};

Bytes Joined(const std::vector<Burst>& bursts) {
  Bytes all;
  for (const Burst& burst : bursts) all.insert(all.end(), burst.bytes.begin(), burst.bytes.end());
  return all;
}

// What a program on the terminal saw of a hang-up.
struct HangUpSeen {
  bool seen = false;        // poll told POLLHUP
  std::int64_t atUs = 0;
  Bytes before;             // what came before it
  bool readEnded = false;   // a read then gave nothing or failed
  bool writeFailed = false;
};

// The emulator's terminal as the server opens it: by its name (a link is
// followed anew), locked with flock and put in exclusive mode, without
// blocking; every read stamped with the time it returned.
class TerminalUser {
 public:
  TerminalUser() = default;
  TerminalUser(const TerminalUser&) = delete;
  TerminalUser& operator=(const TerminalUser&) = delete;
  ~TerminalUser() { Close(); }

  // 0, or the errno of the step that failed.
  int Open(const std::string& path) {
    Close();
    fd_ = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) return errno;
    if (flock(fd_, LOCK_EX | LOCK_NB) != 0 || ioctl(fd_, TIOCEXCL) != 0) {
      const int error = errno;
      Close();
      return error;
    }
    return 0;
  }
  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  // The device number of the terminal open, to tell terminals apart.
  dev_t Device() const {
    struct stat status;
    return fstat(fd_, &status) == 0 ? status.st_rdev : 0;
  }

  bool Send(const Bytes& bytes) {
    return write(fd_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  }

  // Reads until `count` bytes came in all, timeoutMs passed, or the
  // terminal hung up.
  std::vector<Burst> Receive(std::size_t count, int timeoutMs) {
    std::vector<Burst> bursts;
    std::size_t got = 0;
    const std::int64_t deadline = NowUs() + timeoutMs * kMs;
    while (got < count) {
      pollfd ready = {fd_, POLLIN, 0};
      const std::int64_t left = deadline - NowUs();
      if (left <= 0 || poll(&ready, 1, static_cast<int>((left + 999) / 1000)) <= 0) break;
      std::uint8_t buffer[512];
      const ssize_t size = read(fd_, buffer, sizeof(buffer));
      if (size <= 0) break;
      bursts.push_back({NowUs(), Bytes(buffer, buffer + size)});
      got += static_cast<std::size_t>(size);
    }
    return bursts;
  }

  HangUpSeen AwaitHangUp(int timeoutMs) {
    HangUpSeen hangUp;
    const std::int64_t deadline = NowUs() + timeoutMs * kMs;
    for (;;) {
      pollfd ready = {fd_, POLLIN, 0};
      const std::int64_t left = deadline - NowUs();
      if (left <= 0 || poll(&ready, 1, static_cast<int>((left + 999) / 1000)) <= 0) break;
      if (ready.revents & POLLHUP) {
        hangUp.seen = true;
        hangUp.atUs = NowUs();
        break;
      }
      std::uint8_t buffer[512];
      const ssize_t size = read(fd_, buffer, sizeof(buffer));
      if (size > 0) hangUp.before.insert(hangUp.before.end(), buffer, buffer + size);
    }
    if (!hangUp.seen) return hangUp;
    std::uint8_t byte = 0;
    hangUp.readEnded = read(fd_, &byte, 1) <= 0;
    hangUp.writeFailed = write(fd_, &byte, 1) < 0;
    return hangUp;
  }

 private:
  int fd_ = -1;
};

// The emulator's whole lines of standard output so far.
std::vector<std::string> OutputLines(const testsupport::Program& emulator) {
  std::vector<std::string> lines;
  const std::string& out = emulator.Out();
  for (std::size_t start = 0, end; (end = out.find('\n', start)) != std::string::npos;
       start = end + 1) {
    lines.push_back(out.substr(start, end - start));
  }
  return lines;
}

// Waits until the emulator has printed `count` lines.
bool AwaitLines(testsupport::Program& emulator, std::size_t count, std::uint32_t timeoutMs) {
  const std::int64_t deadline = NowUs() + std::int64_t{timeoutMs} * kMs;
  while (OutputLines(emulator).size() < count) {
    if (NowUs() > deadline || !emulator.Running()) return false;
    emulator.WaitForOutput(std::string(1, '\0'), 20);  // collects for 20 ms
  }
  return true;
}

// Starts the emulator with these options, scheduled as the suites run it
// (its answers keep their time on a loaded machine); the path it printed
// first, or "" when it printed none.
std::string StartEmulator(testsupport::Program& emulator, const std::vector<std::string>& options) {
  std::vector<std::string> argv = {testsupport::RelayFixture::EmulatorPath()};
  argv.insert(argv.end(), options.begin(), options.end());
  if (!emulator.Start(argv, {}, testsupport::Scheduling::Timed)) return "";
  if (!AwaitLines(emulator, 1, 10000)) return "";
  return OutputLines(emulator)[0];
}

// A scratch directory for a link, removed with the object.
class ScratchDirectory {
 public:
  explicit ScratchDirectory(const std::string& name)
      : path_(::testing::TempDir() + name + "-" + std::to_string(getpid())) {
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~ScratchDirectory() { std::filesystem::remove_all(path_); }
  std::string Path(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// The fault options meet the frames chosen (the K-th alone, the first N,
// or every frame); every other frame is answered plainly, in time.
TEST(EmulatorFaultSelection, OnlyTheChosenFramesMeetTheFaults) {
  const struct {
    std::vector<std::string> options;
    std::vector<long> faulty;
  } cases[] = {
      {{"--fault-frame", "3", "--noise", "1", "--extra", "2"}, {3}},
      {{"--fault-frame", "2", "--silent"}, {2}},
      {{"--fault-frame", "4", "--delay-ms", "300"}, {4}},
      {{"--fault-frame", "1", "--bad-checksum", "--oversize", "130"}, {1}},
      {{"--fault-frames", "2", "--extra", "1"}, {1, 2}},
      {{"--noise", "2"}, {1, 2, 3, 4}},
  };
  for (const auto& c : cases) {
    std::string name;
    for (const std::string& option : c.options) name += option + " ";
    SCOPED_TRACE(name);
    const Options options = Parse(c.options);
    testsupport::Program emulator;
    const std::string terminal = StartEmulator(emulator, c.options);
    ASSERT_FALSE(terminal.empty()) << emulator.Err();
    TerminalUser user;
    ASSERT_EQ(user.Open(terminal), 0);
    for (long frameNumber = 1; frameNumber <= 4; ++frameNumber) {
      SCOPED_TRACE("frame " + std::to_string(frameNumber));
      const bool faulty =
          std::find(c.faulty.begin(), c.faulty.end(), frameNumber) != c.faulty.end();
      const Bytes frame = options.oversize >= 0 ? LongFrame(static_cast<std::uint8_t>(frameNumber))
                                                : ShortFrame(static_cast<std::uint8_t>(frameNumber));
      const Bytes expected = AnswerFor(frame, options, faulty);
      const std::int64_t sentUs = NowUs();
      ASSERT_TRUE(user.Send(frame));
      // An answer that does not come is waited for long enough to be late.
      const std::vector<Burst> bursts =
          user.Receive(expected.empty() ? 1 : expected.size(), expected.empty() ? 400 : 3000);
      EXPECT_EQ(Joined(bursts), expected);
      if (options.delayMs > 0 && !bursts.empty()) {
        const std::int64_t tookUs = bursts.back().atUs - sentUs;
        if (faulty) {
          EXPECT_GE(tookUs, options.delayMs * kMs) << "the chosen frame is answered late";
        } else {
          EXPECT_LT(tookUs, options.delayMs * kMs) << "only the chosen frame is late";
        }
      }
    }
    EXPECT_EQ(Joined(user.Receive(1, 100)), Bytes{}) << "nothing follows the last answer";
    emulator.Signal(SIGTERM);
    EXPECT_EQ(emulator.Wait(10000).exitCode, 0);
  }
}

// --hangup-ms: after each frame chosen the terminal hangs up as a USB
// serial driver's does when its adapter drops off the bus: the program on
// it sees POLLHUP, its reads end, its writes fail. The emulator goes on
// with a new terminal behind the same link, opened as the server opens it
// (flock, exclusive mode), and prints its path; frames not chosen leave
// the terminal as it is.
TEST(EmulatorHangUp, TheChosenFramesHangUpTheTerminalAndTheLinkLeadsToANewOne) {
  constexpr int kHangUpMs = 100;
  const struct {
    std::vector<std::string> selection;
    std::vector<bool> hangsUp;  // for frames 1, 2, 3
  } cases[] = {
      {{}, {true, true, true}},
      {{"--fault-frames", "1"}, {true, false, false}},
      {{"--fault-frame", "2"}, {false, true, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.selection.empty() ? "every frame" : c.selection[0]);
    ScratchDirectory directory("emulator-hang-up");
    const std::string link = directory.Path("lcd");
    std::vector<std::string> options = {"--link", link, "--hangup-ms",
                                        std::to_string(kHangUpMs)};
    options.insert(options.end(), c.selection.begin(), c.selection.end());
    testsupport::Program emulator;
    std::string terminal = StartEmulator(emulator, options);
    ASSERT_FALSE(terminal.empty()) << emulator.Err();
    TerminalUser user;
    ASSERT_EQ(user.Open(link), 0);
    std::size_t lines = 1;
    for (std::uint8_t frameNumber = 1; frameNumber <= 3; ++frameNumber) {
      SCOPED_TRACE("frame " + std::to_string(frameNumber));
      const std::int64_t sentUs = NowUs();
      ASSERT_TRUE(user.Send(ShortFrame(frameNumber)));
      // The answer is not held back: it comes before the hang-up.
      EXPECT_EQ(Joined(user.Receive(1, 2000)), Bytes{static_cast<std::uint8_t>(frameNumber + 1)});
      if (!c.hangsUp[frameNumber - 1]) {
        const HangUpSeen none = user.AwaitHangUp(kHangUpMs + 150);
        EXPECT_FALSE(none.seen);
        EXPECT_EQ(OutputLines(emulator).size(), lines);
        EXPECT_EQ(std::filesystem::read_symlink(link).string(), terminal);
        continue;
      }
      const HangUpSeen hangUp = user.AwaitHangUp(kHangUpMs + 3000);
      ASSERT_TRUE(hangUp.seen);
      EXPECT_GE(hangUp.atUs - sentUs, kHangUpMs * kMs);
      EXPECT_EQ(hangUp.before, Bytes{});
      EXPECT_TRUE(hangUp.readEnded);
      EXPECT_TRUE(hangUp.writeFailed);
      ASSERT_TRUE(AwaitLines(emulator, ++lines, 3000)) << emulator.Err();
      const std::string next = OutputLines(emulator).back();
      EXPECT_EQ(next.rfind("/dev/pts/", 0), 0u) << next;
      EXPECT_NE(next, terminal);
      EXPECT_EQ(std::filesystem::read_symlink(link).string(), next);
      const dev_t old = user.Device();
      ASSERT_EQ(user.Open(link), 0) << "the new terminal opens as the server opens it";
      EXPECT_NE(user.Device(), old);
      terminal = next;
    }
    emulator.Signal(SIGTERM);
    EXPECT_EQ(emulator.Wait(10000).exitCode, 0);
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link)))
        << "the link to the last terminal is removed";
  }
}

// The device stays through a hang-up: an answer it was to send after it
// comes, at its time, on the new terminal, and the frames after it are
// answered there as before (not chosen, so neither late nor hung up).
TEST(EmulatorHangUp, AnAnswerDueAfterTheHangUpComesOnTheNewTerminal) {
  constexpr int kDelayMs = 400;
  constexpr int kHangUpMs = 30;
  ScratchDirectory directory("emulator-hang-up-late");
  const std::string link = directory.Path("lcd");
  testsupport::Program emulator;
  ASSERT_FALSE(StartEmulator(emulator, {"--link", link, "--hangup-ms", std::to_string(kHangUpMs),
                                        "--fault-frame", "2", "--delay-ms",
                                        std::to_string(kDelayMs)})
                   .empty())
      << emulator.Err();
  TerminalUser user;
  ASSERT_EQ(user.Open(link), 0);
  ASSERT_TRUE(user.Send(ShortFrame(1)));
  EXPECT_EQ(Joined(user.Receive(1, 2000)), Bytes{2});

  const std::int64_t sentUs = NowUs();
  ASSERT_TRUE(user.Send(ShortFrame(2)));
  const HangUpSeen hangUp = user.AwaitHangUp(kHangUpMs + 3000);
  ASSERT_TRUE(hangUp.seen);
  EXPECT_EQ(hangUp.before, Bytes{}) << "the late answer came before the hang-up";
  ASSERT_TRUE(AwaitLines(emulator, 2, 3000)) << emulator.Err();
  ASSERT_EQ(user.Open(link), 0);
  const std::vector<Burst> late = user.Receive(1, kDelayMs + 3000);
  ASSERT_EQ(Joined(late), Bytes{3}) << "the answer scheduled before the hang-up";
  EXPECT_GE(late[0].atUs - sentUs, kDelayMs * kMs) << "it keeps its time";

  const std::int64_t thirdUs = NowUs();
  ASSERT_TRUE(user.Send(ShortFrame(3)));
  const std::vector<Burst> third = user.Receive(1, 3000);
  ASSERT_EQ(Joined(third), Bytes{4});
  EXPECT_LT(third[0].atUs - thirdUs, kDelayMs * kMs) << "frame 3 is not chosen";
  EXPECT_FALSE(user.AwaitHangUp(kHangUpMs + 150).seen);
  EXPECT_EQ(OutputLines(emulator).size(), 2u);
  emulator.Signal(SIGTERM);
  EXPECT_EQ(emulator.Wait(10000).exitCode, 0);
}

// When no new terminal can be opened at the hang-up (here the emulator may
// open no file), it says so and tries again; what the device sent
// meanwhile is written to the terminal it gets in the end.
TEST(EmulatorHangUp, WhatIsSentWhileNoTerminalCanBeOpenedComesOnTheNextOne) {
  constexpr int kDelayMs = 200;
  ScratchDirectory directory("emulator-hang-up-none");
  const std::string link = directory.Path("lcd");
  testsupport::Program emulator;
  ASSERT_FALSE(StartEmulator(emulator, {"--link", link, "--hangup-ms", "20", "--fault-frame", "1",
                                        "--delay-ms", std::to_string(kDelayMs)})
                   .empty())
      << emulator.Err();
  TerminalUser user;
  ASSERT_EQ(user.Open(link), 0);
  // Standard input, output and error take the only numbers left.
  rlimit kept;
  ASSERT_EQ(prlimit(emulator.Pid(), RLIMIT_NOFILE, nullptr, &kept), 0);
  rlimit none = kept;
  none.rlim_cur = 3;
  ASSERT_EQ(prlimit(emulator.Pid(), RLIMIT_NOFILE, &none, nullptr), 0);

  const std::int64_t sentUs = NowUs();
  ASSERT_TRUE(user.Send(ShortFrame(1)));
  ASSERT_TRUE(user.AwaitHangUp(3000).seen);
  EXPECT_TRUE(emulator.WaitForOutput("emulator: can't open a new terminal: ", 3000, true))
      << emulator.Err();
  // Past the answer's time, still without a terminal.
  const std::int64_t pastDueUs = sentUs + (kDelayMs + 100) * kMs;
  while (NowUs() < pastDueUs) usleep(10000);
  EXPECT_EQ(OutputLines(emulator).size(), 1u);

  ASSERT_EQ(prlimit(emulator.Pid(), RLIMIT_NOFILE, &kept, nullptr), 0);
  ASSERT_TRUE(AwaitLines(emulator, 2, 3000)) << emulator.Err();
  EXPECT_EQ(std::filesystem::read_symlink(link).string(), OutputLines(emulator)[1]);
  ASSERT_EQ(user.Open(link), 0);
  EXPECT_EQ(Joined(user.Receive(1, 3000)), Bytes{2});
  emulator.Signal(SIGTERM);
  EXPECT_EQ(emulator.Wait(10000).exitCode, 0);
}

// A seed whose first `frames` frames (short ones) meet a slow answer, a
// hang-up well before its answer is due and one well after it came: every
// case of the test below, whatever the rates. 0 when none of the first
// thousand seeds does.
std::uint64_t SeedWithEveryCase(const emulator::FaultRates& rates, int frames, int marginMs) {
  for (std::uint64_t seed = 1; seed <= 1000; ++seed) {
    emulator::RandomFaults faults(seed, rates);
    bool slow = false, beforeTheAnswer = false, afterIt = false;
    for (int i = 0; i < frames; ++i) {
      const emulator::FrameFault fault = faults.Next(false, 1);
      slow = slow || fault.kind == emulator::FaultKind::Slow;
      if (fault.kind != emulator::FaultKind::HangUp) continue;
      beforeTheAnswer = beforeTheAnswer || fault.amount + marginMs <= fault.delayMs;
      afterIt = afterIt || fault.delayMs + marginMs <= fault.amount;
    }
    if (slow && beforeTheAnswer && afterIt) return seed;
  }
  return 0;
}

// The seeded kinds that put an answer on its way at a disruption, on the
// real terminal: a slow answer comes whole, no sooner than its delay; a
// hang-up comes no sooner than its moment, the link then leads to a new
// terminal, and its answer comes once: on the old terminal when it was due
// well before the hang-up, on the new one, at its time, when due well
// after (the device stays). The fault log names each as the seed drew it,
// a hang-up with its answer's delay.
TEST(EmulatorSeededFaults, SlowAnswersAndHangUpsComeAsTheSeedDrewThem) {
  constexpr int kFrames = 24;
  constexpr int kMarginMs = 10;  // apart by less, the answer may come on either side
  const char* const rates = "slow=0.3,hangup=0.3";
  emulator::FaultRates parsed;
  std::string error;
  ASSERT_TRUE(emulator::ParseFaultRates(rates, parsed, error)) << error;
  const std::uint64_t seed = SeedWithEveryCase(parsed, kFrames, kMarginMs);
  ASSERT_NE(seed, 0u);
  ScratchDirectory directory("emulator-seeded");
  const std::string link = directory.Path("lcd");
  const std::string log = directory.Path("faults");
  testsupport::Program emulator;
  ASSERT_FALSE(StartEmulator(emulator, {"--link", link, "--fault-seed", std::to_string(seed),
                                        "--fault-rates", rates, "--fault-log", log})
                   .empty())
      << emulator.Err();
  TerminalUser user;
  ASSERT_EQ(user.Open(link), 0);
  emulator::RandomFaults expected(seed, parsed);
  std::vector<std::string> expectedLog;
  std::size_t lines = 1;
  for (int frameNumber = 1; frameNumber <= kFrames; ++frameNumber) {
    const emulator::FrameFault fault = expected.Next(false, 1);
    SCOPED_TRACE("frame " + std::to_string(frameNumber) + ", " + emulator::FaultName(fault.kind) +
                 " " + std::to_string(fault.amount) + " " + std::to_string(fault.delayMs));
    const Bytes answer = {static_cast<std::uint8_t>(frameNumber + 1)};
    const std::int64_t sentUs = NowUs();
    ASSERT_TRUE(user.Send(ShortFrame(static_cast<std::uint8_t>(frameNumber))));
    if (fault.kind != emulator::FaultKind::HangUp) {
      const std::vector<Burst> bursts = user.Receive(1, 3000);
      ASSERT_EQ(Joined(bursts), answer);
      if (fault.kind == emulator::FaultKind::Slow) {
        EXPECT_GE(bursts.back().atUs - sentUs, fault.delayMs * kMs);
        expectedLog.push_back("frame " + std::to_string(frameNumber) + " slow " +
                              std::to_string(fault.amount));
      }
      continue;
    }
    expectedLog.push_back("frame " + std::to_string(frameNumber) + " hangup " +
                          std::to_string(fault.amount) + " " + std::to_string(fault.delayMs));
    const HangUpSeen hangUp = user.AwaitHangUp(3000);
    ASSERT_TRUE(hangUp.seen);
    EXPECT_GE(hangUp.atUs - sentUs, fault.amount * kMs);
    ASSERT_TRUE(AwaitLines(emulator, ++lines, 3000)) << emulator.Err();
    EXPECT_EQ(std::filesystem::read_symlink(link).string(), OutputLines(emulator).back());
    ASSERT_EQ(user.Open(link), 0) << "the new terminal opens as the server opens it";
    // Waited for when it did not come before the hang-up; otherwise a
    // while, for a second copy that must not come.
    const std::vector<Burst> after = user.Receive(1, hangUp.before.empty() ? 3000 : 100);
    Bytes both = hangUp.before;
    const Bytes onTheNewTerminal = Joined(after);
    both.insert(both.end(), onTheNewTerminal.begin(), onTheNewTerminal.end());
    EXPECT_EQ(both, answer) << "the answer comes once";
    if (fault.delayMs + kMarginMs <= fault.amount) {
      EXPECT_EQ(hangUp.before, answer) << "due well before the hang-up";
    }
    if (fault.amount + kMarginMs <= fault.delayMs) {
      ASSERT_EQ(onTheNewTerminal, answer) << "due well after the hang-up";
      EXPECT_GE(after[0].atUs - sentUs, fault.delayMs * kMs) << "it keeps its time";
    }
  }
  emulator.Signal(SIGTERM);
  EXPECT_EQ(emulator.Wait(10000).exitCode, 0);
  std::ifstream logged(log);
  std::vector<std::string> logLines;
  for (std::string line; std::getline(logged, line);) logLines.push_back(line);
  EXPECT_EQ(logLines, expectedLog);
}

// The adapter's packets, by the time each byte comes off the line: a tick
// of the free-running timer sends what is held, a full packet goes at
// once, a byte after a tick waits for the next one.
TEST(EmulatorUsbAdapter, SendsWhatItHoldsAtATickOrWhenThePacketIsFull) {
  constexpr std::int64_t kPeriodUs = 16000;
  using Sent = std::pair<std::int64_t, std::size_t>;  // when, and how many bytes
  // `count` bytes from firstUs on, `spacingUs` apart.
  struct Run {
    std::int64_t firstUs;
    std::size_t count;
    std::int64_t spacingUs;
  };
  const struct {
    const char* name;
    std::vector<Run> line;
    std::vector<Sent> packets;
  } cases[] = {
      {"a byte waits for the tick", {{1000, 1, 0}}, {{16000, 1}}},
      {"bytes on the tick go with it", {{15913, 2, 87}}, {{16000, 2}}},
      {"a byte just after the tick waits for the next", {{15950, 2, 87}}, {{16000, 1}, {32000, 1}}},
      {"a full packet goes at once", {{5000, 130, 0}}, {{5000, 62}, {5000, 62}, {16000, 6}}},
      {"a paced packet fills before the tick",
       {{10087, 70, 87}},
       {{10087 + 61 * 87, 62}, {16000, 6}, {32000, 2}}},
      {"the timer runs on while nothing is held",
       {{1000, 1, 0}, {40000, 1, 0}},
       {{16000, 1}, {48000, 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    emulator::UsbAdapter adapter(kPeriodUs, 0);
    std::deque<emulator::Packet> sent;
    Bytes line;
    for (const Run& run : c.line) {
      for (std::size_t i = 0; i < run.count; ++i) {
        const auto byte = static_cast<std::uint8_t>(line.size());
        adapter.Take({run.firstUs + static_cast<std::int64_t>(i) * run.spacingUs, byte}, sent);
        line.push_back(byte);
      }
    }
    adapter.Tick(1000000, sent);
    EXPECT_EQ(adapter.NextSendUs(), -1) << "nothing is held after the last tick";
    std::vector<Sent> got;
    Bytes delivered;
    for (const emulator::Packet& packet : sent) {
      got.push_back({packet.atUs, packet.bytes.size()});
      delivered.insert(delivered.end(), packet.bytes.begin(), packet.bytes.end());
    }
    EXPECT_EQ(got, c.packets);
    EXPECT_EQ(delivered, line) << "every byte, once, in order";
  }
}

// --usb-latency-ms on the real terminal: answers sent at different moments
// all come at the ticks of one timer (whole periods apart), none more than
// a period after it was asked for.
TEST(EmulatorUsbLatency, AnswersComeAtTheTicksOfAFreeRunningTimer) {
  constexpr std::int64_t kPeriodMs = 100;
  constexpr std::int64_t kSlackMs = 15;
  testsupport::Program emulator;
  const std::string terminal =
      StartEmulator(emulator, {"--usb-latency-ms", std::to_string(kPeriodMs)});
  ASSERT_FALSE(terminal.empty()) << emulator.Err();
  TerminalUser user;
  ASSERT_EQ(user.Open(terminal), 0);
  ASSERT_TRUE(user.Send(ShortFrame(1)));
  const std::vector<Burst> first = user.Receive(1, 3000);
  ASSERT_EQ(Joined(first), Bytes{2});
  const std::int64_t tickUs = first[0].atUs;
  // Pauses far from whole periods: a timer that starts with the request, or
  // no timer, would put the answers off the first one's ticks.
  std::uint8_t p0 = 2;
  for (int pauseMs : {25, 50, 75, 40}) {
    SCOPED_TRACE("after a pause of " + std::to_string(pauseMs) + " ms");
    usleep(static_cast<useconds_t>(pauseMs * 1000));
    const std::int64_t sentUs = NowUs();
    ASSERT_TRUE(user.Send(ShortFrame(p0)));
    const std::vector<Burst> answer = user.Receive(1, 3000);
    ASSERT_EQ(Joined(answer), Bytes{static_cast<std::uint8_t>(p0 + 1)});
    ++p0;
    EXPECT_LE(answer[0].atUs - sentUs, (kPeriodMs + kSlackMs) * kMs);
    const std::int64_t offTickUs = (answer[0].atUs - tickUs) % (kPeriodMs * kMs);
    EXPECT_LE(std::min(offTickUs, kPeriodMs * kMs - offTickUs), kSlackMs * kMs)
        << "came " << offTickUs << " us after a tick";
  }
  emulator.Signal(SIGTERM);
  EXPECT_EQ(emulator.Wait(10000).exitCode, 0);
}

// A full packet (62 bytes) does not wait for the timer; the rest of a long
// answer does. Sent just after a tick, a 129-byte answer comes as two full
// packets at once and five bytes a whole period later.
TEST(EmulatorUsbLatency, AFullPacketGoesAtOnceTheRestAtTheNextTick) {
  constexpr std::int64_t kPeriodMs = 255;
  constexpr std::int64_t kSlackMs = 20;
  testsupport::Program emulator;
  const std::string terminal =
      StartEmulator(emulator, {"--usb-latency-ms", std::to_string(kPeriodMs)});
  ASSERT_FALSE(terminal.empty()) << emulator.Err();
  TerminalUser user;
  ASSERT_EQ(user.Open(terminal), 0);
  ASSERT_TRUE(user.Send(ShortFrame(1)));
  const std::vector<Burst> first = user.Receive(1, 3000);
  ASSERT_EQ(Joined(first), Bytes{2});
  const std::int64_t tickUs = first[0].atUs;

  const Bytes frame = LongFrame(124);
  const Bytes expected = AnswerFor(frame, Options{}, true);
  ASSERT_EQ(expected.size(), 129u);
  const std::int64_t sentUs = NowUs();
  ASSERT_TRUE(user.Send(frame));
  const std::vector<Burst> bursts = user.Receive(expected.size(), 3000);
  EXPECT_EQ(Joined(bursts), expected);
  ASSERT_FALSE(bursts.empty());
  std::size_t early = 0;
  for (const Burst& burst : bursts) {
    if (burst.atUs - sentUs <= (kPeriodMs / 2) * kMs) early += burst.bytes.size();
  }
  EXPECT_EQ(early, 2 * emulator::UsbAdapter::kFullPacket);
  EXPECT_GE(bursts.back().atUs - tickUs, (kPeriodMs - kSlackMs) * kMs);
  EXPECT_LE(bursts.back().atUs - sentUs, (kPeriodMs + kSlackMs) * kMs);
  emulator.Signal(SIGTERM);
  EXPECT_EQ(emulator.Wait(10000).exitCode, 0);
}

// Paced and through the adapter, an answer comes in one or a few bursts,
// never before the line would bring its bytes, within a period of the line's
// time; below a full packet every burst is a tick, so a byte that follows
// the answer (--extra 1) comes in the same burst or a period later.
TEST(EmulatorUsbLatency, PacedAnswersComeInAFewBurstsNoSoonerThanTheLine) {
  constexpr std::int64_t kPeriodMs = 16;
  constexpr std::int64_t kSlackMs = 40;
  const struct {
    const char* name;
    std::vector<std::string> options;
    Bytes frame;
    std::size_t mostBursts;
  } cases[] = {
      {"a byte after the answer", {"--extra", "1"}, ShortFrame(5), 2},
      {"an answer below a packet", {}, LongFrame(40), 2},
      // 11 ms on the line: at most one tick within it (a few bytes), then
      // full packets, then the last tick.
      {"an answer above two packets", {}, LongFrame(124), 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> options = {"--pace", "--usb-latency-ms", std::to_string(kPeriodMs)};
    options.insert(options.end(), c.options.begin(), c.options.end());
    const Bytes expected = AnswerFor(c.frame, Parse(options), true);
    testsupport::Program emulator;
    const std::string terminal = StartEmulator(emulator, options);
    ASSERT_FALSE(terminal.empty()) << emulator.Err();
    TerminalUser user;
    ASSERT_EQ(user.Open(terminal), 0);
    for (int round = 0; round < 4; ++round) {
      SCOPED_TRACE("round " + std::to_string(round));
      const std::int64_t sentUs = NowUs();
      ASSERT_TRUE(user.Send(c.frame));
      const std::vector<Burst> bursts = user.Receive(expected.size(), 3000);
      ASSERT_EQ(Joined(bursts), expected);
      EXPECT_LE(bursts.size(), c.mostBursts);
      std::size_t arrived = 0;
      for (std::size_t i = 0; i < bursts.size(); ++i) {
        arrived += bursts[i].bytes.size();
        EXPECT_GE(bursts[i].atUs - sentUs,
                  static_cast<std::int64_t>((c.frame.size() + arrived) * emulator::kByteTimeUs))
            << "burst " << i << " came before the line brought its bytes";
        if (i > 0 && expected.size() < emulator::UsbAdapter::kFullPacket) {
          EXPECT_GE(bursts[i].atUs - bursts[i - 1].atUs, (kPeriodMs / 2) * kMs)
              << "burst " << i << " is no tick after the one before";
        }
      }
      const std::int64_t lineUs =
          static_cast<std::int64_t>((c.frame.size() + expected.size()) * emulator::kByteTimeUs);
      EXPECT_LE(bursts.back().atUs - sentUs, lineUs + (kPeriodMs + kSlackMs) * kMs);
    }
    EXPECT_EQ(Joined(user.Receive(1, 50)), Bytes{});
    emulator.Signal(SIGTERM);
    EXPECT_EQ(emulator.Wait(10000).exitCode, 0);
  }
}

}  // namespace
