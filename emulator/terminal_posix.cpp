// The pseudo-terminal the emulator serves, on POSIX, and the --link to it:
// opened, waited on with poll, read and written, hung up and followed by a
// new one; the link made, checked, moved and removed; the stop signals and
// standard input's end; the exclusive mode a killed server left, ended.
#include "emulator/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "platform/posix/line_rate.h"

namespace emulator {
namespace {

volatile sig_atomic_t stopSignal = 0;

void OnStopSignal(int) { stopSignal = 1; }

// Stop signals are blocked except inside ppoll, so they cannot be lost
// between a test of the flag and the wait.
sigset_t waitMask;

void InstallStopSignals() {
  sigset_t blocked;
  sigemptyset(&blocked);
  struct sigaction action;
  std::memset(&action, 0, sizeof(action));
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    sigaction(signal, &action, nullptr);
    sigaddset(&blocked, signal);
  }
  signal(SIGPIPE, SIG_IGN);
  sigprocmask(SIG_BLOCK, &blocked, &waitMask);
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) sigdelset(&waitMask, signal);
}

bool IsDevNull(int fd) {
  struct stat input, null;
  if (fstat(fd, &input) != 0) return true;  // no standard input at all
  if (stat("/dev/null", &null) != 0) return false;
  return S_ISCHR(input.st_mode) && input.st_rdev == null.st_rdev;
}

std::string Describe(const char* call) {
  return std::string(call) + " failed: " + std::strerror(errno);
}

bool ApplyForeignLine(int slave, std::string& error) {
  termios line;
  if (tcgetattr(slave, &line) != 0) {
    error = Describe("tcgetattr");
    return false;
  }
  line.c_cflag = (line.c_cflag & ~CSIZE) | CS7 | PARENB | CSTOPB | CRTSCTS | CREAD;
  line.c_iflag |= IXON | IXOFF | ICRNL | INPCK;
  line.c_lflag |= ICANON | ECHO | ISIG | IEXTEN;
  line.c_oflag |= OPOST;
  cfsetispeed(&line, B9600);
  cfsetospeed(&line, B9600);
  if (tcsetattr(slave, TCSANOW, &line) != 0) {
    error = Describe("tcsetattr");
    return false;
  }
  return true;
}

}  // namespace

Terminal::~Terminal() {
  ClosePair(successor_);
  ClosePair(current_);
}

std::int64_t Terminal::NowUs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

bool Terminal::Open(bool watchInput, std::string& error) {
  InstallStopSignals();
  // Paced bytes are 86.8 us apart; the default 50 us timer slack would make
  // the line look slower than it is.
  prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
  // A terminal is never watched: a background job that reads its terminal
  // is stopped by the shell ("Stopped (tty input)"), and the end of a
  // terminal's input is not a stop request anyway.
  watchInput_ = watchInput && !IsDevNull(STDIN_FILENO) && !isatty(STDIN_FILENO);
  if (watchInput_) fcntl(STDIN_FILENO, F_SETFL, fcntl(STDIN_FILENO, F_GETFL) | O_NONBLOCK);
  return OpenPair(current_, error);
}

bool Terminal::OpenSuccessor(std::string& error) {
  ClosePair(successor_);
  return OpenPair(successor_, error);
}

void Terminal::ClosePair(Pair& pair) {
  // The master first: its close hangs up the slave side for every user.
  if (pair.master >= 0) close(pair.master);
  if (pair.slave >= 0) close(pair.slave);
  pair = Pair{};
}

void Terminal::HangUp() {
  ClosePair(current_);
  std::swap(current_, successor_);
}

bool Terminal::OpenPair(Pair& pair, std::string& error) {
  // Whatever step fails, nothing of the pair stays open.
  auto fail = [&](const char* call) {
    error = Describe(call);
    ClosePair(pair);
    return false;
  };
  pair.master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (pair.master < 0) return fail("posix_openpt");
  if (grantpt(pair.master) != 0 || unlockpt(pair.master) != 0) return fail("grantpt/unlockpt");
  char name[128];
  if (ptsname_r(pair.master, name, sizeof(name)) != 0) return fail("ptsname_r");
  pair.slavePath = name;
  pair.slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (pair.slave < 0) return fail("open of the slave side");
  termios settings;
  if (tcgetattr(pair.slave, &settings) != 0) return fail("tcgetattr");
  cfmakeraw(&settings);
  settings.c_cflag |= CLOCAL | CREAD;
  cfsetispeed(&settings, B115200);
  cfsetospeed(&settings, B115200);
  if (tcsetattr(pair.slave, TCSANOW, &settings) != 0) return fail("tcsetattr");
  if (foreignLine_ && !ApplyForeignLine(pair.slave, error)) {
    ClosePair(pair);
    return false;
  }
  fcntl(pair.master, F_SETFL, fcntl(pair.master, F_GETFL) | O_NONBLOCK);
  return true;
}

bool Terminal::StopRequested() const { return stopSignal != 0 || inputClosed_; }

// A server killed while it held the port leaves the terminal in exclusive
// mode (TIOCEXCL). A real port loses that mode with its last close; this
// terminal is never closed (the emulator keeps its slave side open), so
// only root could open it again. The mode is ended here as that close
// would end it: when it is on and no server holds the port's lock (flock,
// which the kernel drops with the process that held it).
void Terminal::EndAbandonedExclusiveMode() {
  const int slave = current_.slave;
  int exclusive = 0;
  if (slave < 0 || ioctl(slave, TIOCGEXCL, &exclusive) != 0 || exclusive == 0) return;
  if (flock(slave, LOCK_EX | LOCK_NB) != 0) return;  // its server is alive
  ioctl(slave, TIOCNXCL);
  flock(slave, LOCK_UN);
}

WaitOutcome Terminal::Wait(short events, std::int64_t deadlineUs) {
  for (;;) {
    if (StopRequested()) return WaitOutcome::Stop;
    EndAbandonedExclusiveMode();
    // Without a terminal (-1) poll looks at standard input only.
    pollfd fds[2] = {{current_.master, events, 0}, {STDIN_FILENO, POLLIN, 0}};
    const nfds_t count = watchInput_ ? 2 : 1;
    // Woken at least every kExclusiveLookUs for the look above.
    std::int64_t left = kExclusiveLookUs;
    if (deadlineUs >= 0) {
      left = std::min(left, deadlineUs - NowUs());
      if (left <= 0) return WaitOutcome::TimedOut;
    }
    timespec limit;
    limit.tv_sec = static_cast<time_t>(left / 1000000);
    limit.tv_nsec = static_cast<long>((left % 1000000) * 1000);
    const int ready = ppoll(fds, count, &limit, &waitMask);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return WaitOutcome::Stop;
    }
    if (watchInput_ && fds[1].revents) {
      // Whatever comes on standard input is dropped; its end stops us.
      char scratch[256];
      const ssize_t got = read(STDIN_FILENO, scratch, sizeof(scratch));
      if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) inputClosed_ = true;
    }
    if (fds[0].revents & (events | POLLERR)) return WaitOutcome::Ready;
    if (ready == 0 && deadlineUs >= 0 && NowUs() >= deadlineUs) return WaitOutcome::TimedOut;
  }
}

WaitOutcome Terminal::WaitReadable(std::int64_t deadlineUs) { return Wait(POLLIN, deadlineUs); }

std::size_t Terminal::Read(std::uint8_t* buffer, std::size_t size) {
  const ssize_t got = read(current_.master, buffer, size);
  return got > 0 ? static_cast<std::size_t>(got) : 0;
}

bool Terminal::Write(const std::uint8_t* bytes, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t put = write(current_.master, bytes + done, size - done);
    if (put > 0) {
      done += static_cast<std::size_t>(put);
      continue;
    }
    if (put < 0 && errno != EAGAIN && errno != EINTR) return false;
    // The slave's input queue is full: wait until its reader takes some.
    if (Wait(POLLOUT, -1) == WaitOutcome::Stop) return false;
  }
  return true;
}

std::string Terminal::LineSettings() const {
  termios line;
  if (tcgetattr(current_.master, &line) != 0) return "unreadable";
  // Any rate, standard or not (250000 through the arbitrary-rate request).
  const std::uint32_t speed = platform::linerate::ReadRate(current_.master);
  const std::string speedText = speed != 0 ? std::to_string(speed) : "other";
  const tcflag_t size = line.c_cflag & CSIZE;
  const char* sizeText = size == CS8 ? "8" : size == CS7 ? "7" : size == CS6 ? "6" : "5";
  std::string text = std::string("speed=") + speedText + " csize=" + sizeText;
  const struct {
    const char* name;
    tcflag_t flags;
    tcflag_t bit;
  } bits[] = {{"parenb", line.c_cflag, PARENB}, {"parodd", line.c_cflag, PARODD},
              {"cstopb", line.c_cflag, CSTOPB}, {"crtscts", line.c_cflag, CRTSCTS},
              {"ixon", line.c_iflag, IXON},     {"ixoff", line.c_iflag, IXOFF},
              {"ixany", line.c_iflag, IXANY},   {"icanon", line.c_lflag, ICANON},
              {"echo", line.c_lflag, ECHO},     {"isig", line.c_lflag, ISIG},
              {"iexten", line.c_lflag, IEXTEN}, {"opost", line.c_oflag, OPOST},
              {"icrnl", line.c_iflag, ICRNL},   {"inlcr", line.c_iflag, INLCR},
              {"igncr", line.c_iflag, IGNCR},   {"istrip", line.c_iflag, ISTRIP},
              {"inpck", line.c_iflag, INPCK},   {"clocal", line.c_cflag, CLOCAL},
              {"cread", line.c_cflag, CREAD}};
  for (const auto& b : bits) text += std::string(" ") + b.name + ((b.flags & b.bit) ? "=1" : "=0");
  return text;
}

bool Terminal::SetForeignLine(std::string& error) {
  foreignLine_ = true;
  return ApplyForeignLine(current_.slave, error);
}

namespace {

// Whether `path` is the slave side of a pseudo-terminal whose master is
// still open: devpts removes a slave's node as soon as its master closes,
// so a node that is there belongs to a terminal in use.
bool IsLivePty(const std::string& path) {
  struct stat status;
  if (stat(path.c_str(), &status) != 0 || !S_ISCHR(status.st_mode)) return false;
  // The Unix 98 pty slaves: majors 136 to 143.
  const unsigned int deviceMajor = major(status.st_rdev);
  return deviceMajor >= 136 && deviceMajor <= 143;
}

// What `linkPath` says of the terminal it leads to: nothing there, a link
// that may be replaced, or one to leave alone (with why, in `error`).
enum class LinkState { Absent, Replaceable, Taken };

LinkState InspectLink(const std::string& linkPath, const std::string& target,
                      std::string& error) {
  struct stat status;
  if (lstat(linkPath.c_str(), &status) != 0) {
    if (errno == ENOENT) return LinkState::Absent;
    error = Describe("lstat");
    return LinkState::Taken;
  }
  if (!S_ISLNK(status.st_mode)) {
    error = "it exists and is not a symbolic link";
    return LinkState::Taken;
  }
  char pointsAt[4096];
  const ssize_t size = readlink(linkPath.c_str(), pointsAt, sizeof(pointsAt) - 1);
  if (size < 0) {
    error = Describe("readlink");
    return LinkState::Taken;
  }
  pointsAt[size] = '\0';
  // Our own terminal may have the number of a stale link's dead one.
  if (target == pointsAt) return LinkState::Replaceable;
  if (IsLivePty(pointsAt)) {
    error = std::string("it leads to ") + pointsAt +
            ", a terminal still in use (another emulator?); stop that one or remove the link";
    return LinkState::Taken;
  }
  return LinkState::Replaceable;
}

// A new link under a temporary name, renamed over the old one, so whoever
// opens the path sees either the old or the new terminal.
bool ReplaceLink(const std::string& linkPath, const std::string& target, std::string& error) {
  const std::string temporary = linkPath + ".new." + std::to_string(getpid());
  unlink(temporary.c_str());
  if (symlink(target.c_str(), temporary.c_str()) != 0) {
    error = Describe("symlink");
    return false;
  }
  if (rename(temporary.c_str(), linkPath.c_str()) != 0) {
    error = Describe("rename");
    unlink(temporary.c_str());
    return false;
  }
  return true;
}

}  // namespace

bool MakeLink(const std::string& linkPath, const std::string& target, std::string& error) {
  const LinkState state = InspectLink(linkPath, target, error);
  if (state == LinkState::Taken) return false;
  if (state == LinkState::Absent) {
    // Made in one step: of two emulators starting at once, one gets it.
    if (symlink(target.c_str(), linkPath.c_str()) == 0) return true;
    if (errno != EEXIST) {
      error = Describe("symlink");
      return false;
    }
    if (InspectLink(linkPath, target, error) == LinkState::Taken) return false;
  }
  return ReplaceLink(linkPath, target, error);
}

bool RelinkTo(const std::string& linkPath, const std::string& previous, const std::string& target,
              std::string& error) {
  char pointsAt[4096];
  const ssize_t size = readlink(linkPath.c_str(), pointsAt, sizeof(pointsAt) - 1);
  if (size >= 0 && previous == std::string(pointsAt, static_cast<std::size_t>(size))) {
    return ReplaceLink(linkPath, target, error);
  }
  return MakeLink(linkPath, target, error);
}

void RemoveLink(const std::string& linkPath, const std::string& target) {
  char pointsAt[256];
  const ssize_t size = readlink(linkPath.c_str(), pointsAt, sizeof(pointsAt) - 1);
  if (size < 0) return;
  pointsAt[size] = '\0';
  if (target == pointsAt) unlink(linkPath.c_str());
}

void PrintLine(const std::string& text) {
  const std::string line = text + "\n";
  std::size_t done = 0;
  while (done < line.size()) {
    const ssize_t put = write(STDOUT_FILENO, line.data() + done, line.size() - done);
    if (put <= 0) {
      if (put < 0 && errno == EINTR) continue;
      return;
    }
    done += static_cast<std::size_t>(put);
  }
}

}  // namespace emulator
