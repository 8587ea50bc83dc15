// The soak: the emulator with seeded faults, the server on its terminal and
// several Octave sessions at once (soak_session.m), each checking every
// answer against its own request, while the server is killed and started
// again, the port is pulled and put back and sessions are killed in the
// middle of their exchanges. Counts every outcome, watches the server's
// memory and descriptors, and fails on any wrong answer, hang or growth.
// scripts/soak runs it in a /dev/shm of its own. Linux only.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "channel/conduit.h"

extern char** environ;

namespace {

std::int64_t NowMs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

void SleepMs(int ms) {
  timespec pause{ms / 1000, (ms % 1000) * 1000000L};
  nanosleep(&pause, nullptr);
}

// ---------------------------------------------------------------- options

// Device faults are drawn by the emulator for each frame; the others are
// the driver's, placed at seeded random points of the run.
const char* const kDeviceKinds[] = {"silent", "late", "partial", "noise", "checksum", "oversize"};
const char* const kDriverKinds[] = {"server-kill", "port-pull", "session-kill", "session-stop",
                                    "held-restart"};
// How soon the same server must answer again once the port is back.
constexpr std::int64_t kPortReturnMs = 5000;

struct Config {
  long exchanges = 1000000;
  int sessions = 4;
  std::uint64_t seed = 0;
  bool seedGiven = false;
  double timeout = 3.0;  // vantrix_exchange's 'Timeout' in every session
  long progressEvery = 0;
  // Device kinds: chance per frame; driver kinds: events per exchange.
  std::map<std::string, double> rates;
  std::string server, emulator, octave, mexDir, sessionDir, work;
  // Under Wine: server.exe on COM3 (linked in the prefix to the emulator's
  // terminal), and the sessions run by soak_host.exe with the module.
  std::string wineRun, wineServer, wineHost, wineModule;
  bool Wine() const { return !wineRun.empty(); }
};

// The defaults fit a million exchanges into about an hour: every silent,
// late or partial answer costs the whole server about 1.1 s.
std::map<std::string, double> DefaultRates() {
  return {{"silent", 0.0003},       {"late", 0.0003},      {"partial", 0.0003},
          {"noise", 0.0003},        {"checksum", 0.0003},  {"oversize", 0.0003},
          {"server-kill", 0.00005}, {"port-pull", 0.00005}, {"session-kill", 0.0001},
          {"session-stop", 0.0001}, {"held-restart", 0.00003}};
}

bool KnownKind(const std::string& kind) {
  for (const char* k : kDeviceKinds) if (kind == k) return true;
  for (const char* k : kDriverKinds) if (kind == k) return true;
  return false;
}

// "--faults all", "none", or kinds with optional rates: "silent,late=0.01".
bool ParseFaults(const std::string& text, std::map<std::string, double>& rates) {
  const std::map<std::string, double> defaults = DefaultRates();
  if (text == "all") {
    rates = defaults;
    return true;
  }
  rates.clear();
  if (text == "none") return true;
  std::stringstream items(text);
  std::string item;
  while (std::getline(items, item, ',')) {
    const std::size_t equals = item.find('=');
    const std::string kind = item.substr(0, equals);
    if (!KnownKind(kind)) return false;
    double rate = defaults.at(kind);
    if (equals != std::string::npos) {
      char* end = nullptr;
      rate = std::strtod(item.c_str() + equals + 1, &end);
      if (*end != '\0' || !(rate >= 0 && rate <= 1)) return false;
    }
    rates[kind] = rate;
  }
  return true;
}

const char* const kUsage =
    "Usage: soak_driver --server PATH --emulator PATH --octave PATH --mex-dir DIR\n"
    "                   --session-dir DIR [--exchanges N] [--sessions K] [--seed S]\n"
    "                   [--faults all|none|KIND[=RATE],...] [--timeout SECONDS]\n"
    "                   [--progress N] [--work DIR]\n"
    "   or, under Wine: --wine-run PATH --wine-server SERVER.EXE --wine-host SOAK_HOST.EXE\n"
    "                   --wine-module Z:\\...\\vantrix.mexw32 --emulator PATH (WINEPREFIX set)\n"
    "KIND: silent late partial noise checksum oversize (chance per frame),\n"
    "      server-kill port-pull session-kill session-stop held-restart (events per\n"
    "      exchange; held-restart: the server killed and started again while the\n"
    "      driver holds the ready signal, natively only).\n";

bool ParseArguments(int argc, char** argv, Config& config) {
  config.rates = DefaultRates();
  for (int i = 1; i < argc; ++i) {
    const std::string name = argv[i];
    if (i + 1 >= argc) return false;
    const std::string value = argv[++i];
    char* end = nullptr;
    if (name == "--exchanges") {
      config.exchanges = std::strtol(value.c_str(), &end, 10);
      if (*end || config.exchanges < 1) return false;
    } else if (name == "--sessions") {
      config.sessions = static_cast<int>(std::strtol(value.c_str(), &end, 10));
      if (*end || config.sessions < 1 || config.sessions > 32) return false;
    } else if (name == "--seed") {
      config.seed = std::strtoull(value.c_str(), &end, 10);
      if (*end) return false;
      config.seedGiven = true;
    } else if (name == "--faults") {
      if (!ParseFaults(value, config.rates)) return false;
    } else if (name == "--timeout") {
      config.timeout = std::strtod(value.c_str(), &end);
      if (*end || !(config.timeout > 0 && config.timeout < 600)) return false;
    } else if (name == "--progress") {
      config.progressEvery = std::strtol(value.c_str(), &end, 10);
      if (*end || config.progressEvery < 1) return false;
    } else if (name == "--server") {
      config.server = value;
    } else if (name == "--emulator") {
      config.emulator = value;
    } else if (name == "--octave") {
      config.octave = value;
    } else if (name == "--mex-dir") {
      config.mexDir = value;
    } else if (name == "--session-dir") {
      config.sessionDir = value;
    } else if (name == "--wine-run") {
      config.wineRun = value;
    } else if (name == "--wine-server") {
      config.wineServer = value;
    } else if (name == "--wine-host") {
      config.wineHost = value;
    } else if (name == "--wine-module") {
      config.wineModule = value;
    } else if (name == "--work") {
      config.work = value;
    } else {
      return false;
    }
  }
  if (config.Wine()) {
    return !config.emulator.empty() && !config.wineServer.empty() && !config.wineHost.empty() &&
           !config.wineModule.empty() && std::getenv("WINEPREFIX");
  }
  return !config.server.empty() && !config.emulator.empty() && !config.octave.empty() &&
         !config.mexDir.empty() && !config.sessionDir.empty();
}

// ---------------------------------------------------------------- processes

// A started program with its output read line by line as it comes.
struct Process {
  pid_t pid = -1;
  pid_t windowsPid = -1;  // under Wine: the Windows process apart from `pid`
  int outFd = -1;
  int errFd = -1;
  std::string outPending, errPending;
  std::string outTail;  // the last few kB of standard output
  std::vector<std::string> errLines;
  int exitStatus = -1;

  bool Start(const std::vector<std::string>& argv) {
    int out[2], err[2], in[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0 || pipe2(in, O_CLOEXEC) != 0) {
      return false;
    }
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    close(err[1]);
    close(in[0]);
    close(in[1]);  // standard input at its end: nothing is ever typed
    if (spawned != 0) {
      close(out[0]);
      close(err[0]);
      pid = -1;
      return false;
    }
    outFd = out[0];
    errFd = err[0];
    fcntl(outFd, F_SETFL, O_NONBLOCK);
    fcntl(errFd, F_SETFL, O_NONBLOCK);
    return true;
  }

  // Reads what is there; complete standard output lines go to `lines`.
  void Drain(std::vector<std::string>* lines) {
    char buffer[65536];
    for (int* fd : {&outFd, &errFd}) {
      while (*fd >= 0) {
        const ssize_t got = read(*fd, buffer, sizeof(buffer));
        if (got < 0 && (errno == EAGAIN || errno == EINTR)) break;
        if (got <= 0) {
          close(*fd);
          *fd = -1;
          break;
        }
        std::string& pending = (fd == &outFd) ? outPending : errPending;
        pending.append(buffer, static_cast<std::size_t>(got));
        std::size_t start = 0, end;
        while ((end = pending.find('\n', start)) != std::string::npos) {
          std::string line = pending.substr(start, end - start);
          if (!line.empty() && line.back() == '\r') line.pop_back();  // a Windows program's
          if (fd == &errFd) {
            errLines.push_back(line);
          } else if (lines) {
            lines->push_back(line);
          }
          start = end + 1;
        }
        if (fd == &outFd && !lines) {
          outTail.append(pending, 0, start);
          if (outTail.size() > 8192) outTail.erase(0, outTail.size() - 8192);
        }
        pending.erase(0, start);
      }
    }
  }

  bool Running() {
    if (pid <= 0) return false;
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      pid = -1;
      return false;
    }
    return true;
  }

  void Kill(int signalNumber = SIGKILL) {
    if (windowsPid > 0) kill(windowsPid, signalNumber);
    windowsPid = -1;
    if (pid <= 0) return;
    kill(pid, signalNumber);
  }
  pid_t Measured() const { return windowsPid > 0 ? windowsPid : pid; }

  // Waits for the end, killing it after timeoutMs; the exit status.
  int Reap(int timeoutMs) {
    const std::int64_t deadline = NowMs() + timeoutMs;
    while (Running()) {
      Drain(nullptr);
      if (NowMs() > deadline) Kill(SIGKILL);
      SleepMs(5);
    }
    Drain(nullptr);
    for (int* fd : {&outFd, &errFd}) {
      if (*fd >= 0) close(*fd);
      *fd = -1;
    }
    return exitStatus;
  }
};

// Under Wine the program started (wine, then start.exe) is not the Windows
// process itself, which runs apart with its Windows path as argument 0:
// found here by that path and, when given, another argument it was given.
pid_t FindWindowsProcess(const std::string& unixPath, const std::string& argument) {
  std::string windowsPath = "Z:" + unixPath;
  std::replace(windowsPath.begin(), windowsPath.end(), '/', '\\');
  DIR* dir = opendir("/proc");
  if (!dir) return -1;
  pid_t found = -1;
  while (dirent* entry = readdir(dir)) {
    const pid_t pid = static_cast<pid_t>(std::strtol(entry->d_name, nullptr, 10));
    if (pid <= 0) continue;
    std::ifstream file("/proc/" + std::string(entry->d_name) + "/cmdline");
    std::string cmdline((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::vector<std::string> args;
    std::size_t start = 0, end;
    while ((end = cmdline.find('\0', start)) != std::string::npos) {
      args.push_back(cmdline.substr(start, end - start));
      start = end + 1;
    }
    if (args.empty() || args[0] != windowsPath) continue;
    if (!argument.empty() && std::find(args.begin(), args.end(), argument) == args.end()) continue;
    std::ifstream stat("/proc/" + std::string(entry->d_name) + "/stat");
    std::string statText;
    std::getline(stat, statText);
    const std::size_t paren = statText.rfind(')');
    if (paren != std::string::npos && paren + 2 < statText.size() && statText[paren + 2] == 'Z') {
      continue;  // a zombie
    }
    found = pid;
  }
  closedir(dir);
  return found;
}

// Memory and descriptors of a process, from /proc.
struct Usage {
  long rssKb = -1;
  int fds = -1;
};

Usage Measure(pid_t pid) {
  Usage usage;
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) usage.rssKb = std::strtol(line.c_str() + 6, nullptr, 10);
  }
  DIR* dir = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
  if (dir) {
    usage.fds = 0;
    while (dirent* entry = readdir(dir)) {
      if (entry->d_name[0] != '.') ++usage.fds;
    }
    closedir(dir);
  }
  return usage;
}

std::vector<std::string> ShmEntries() {
  std::vector<std::string> names;
  DIR* dir = opendir("/dev/shm");
  if (!dir) return names;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] != '.') names.push_back(entry->d_name);
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

// ---------------------------------------------------------------- the run

struct ServerLife {
  pid_t pid = -1;
  long servedAtStart = 0;  // exchanges done by the whole run when it started
  bool warm = false;       // the first sample is taken once it has served its warm-up
  Usage first, last;
  long firstAt = 0;        // exchanges it had served at its first sample
  long served = 0;         // ... and at its last
};

struct Session {
  int slot = 0;
  int id = 0;
  long nextSequence = 0;  // of the exchange in hand
  long left = 0;          // exchanges still to do in this slot
  Process process;
  std::int64_t lastLineMs = 0;
  bool finished = false;
  std::string seed;  // its seed: under Wine, the argument that tells its process
  long lines = 0;    // lines it printed
};

class Soak {
 public:
  explicit Soak(const Config& config) : config_(config), random_(config.seed) {}

  int Run();

 private:
  bool StartEmulator();
  bool StartServer();
  bool StartSession(Session& session, int id, long first, long count);
  void PlanEvents();
  void RunEvent(const std::string& kind);
  void KillServer(const char* why);
  // Ends a run that cannot go on, with every process it started.
  [[noreturn]] void Abandon();
  void KillSession(Session& session);
  // A session in an exchange now (after it reported the one before), or
  // nullptr when none is busy.
  Session* BusySession();
  void DrainSessionsFor(int ms);
  void Handle(Session& session, const std::string& line);
  void Progress(bool final);
  void SampleServer();
  void EndPortReturn();
  std::string ErrorCounts() const;

  Config config_;
  std::mt19937_64 random_;
  std::string link_;
  Process emulator_, server_;
  int emulators_ = 0;
  std::vector<Session> sessions_;
  int nextId_ = 0;
  std::vector<std::pair<long, std::string>> events_;  // at exchange count, kind
  std::size_t nextEvent_ = 0;
  std::vector<ServerLife> servers_;
  long warmUp_ = 0;

  long done_ = 0, own_ = 0, noisy_ = 0, wrong_ = 0, hangs_ = 0, other_ = 0;
  long killedInFlight_ = 0, recoveries_ = 0;
  std::map<std::string, long> errors_;
  std::map<std::string, long> eventsDone_;
  double slowest_ = 0;
  std::int64_t startMs_ = 0, lastAnswerMs_ = 0;
  long nextProgress_ = 0;
  std::vector<std::string> serverErrLines_;
  long sessionErrLines_ = 0;
  long lastSampleAt_ = 0;
  // The port put back: when, how long until the next answer, and how often
  // none came before the server was started again or the run ended.
  std::int64_t portBackMs_ = -1;
  double slowestPortReturn_ = 0;
  long portReturns_ = 0, portNeverAnswered_ = 0, portReturnsCut_ = 0;
  static constexpr long kSampleEvery = 250;
};

bool Soak::StartEmulator() {
  ++emulators_;
  std::vector<std::string> argv = {config_.emulator, "--link", link_, "--ignore-stdin"};
  std::string deviceRates;
  for (const char* kind : kDeviceKinds) {
    const auto found = config_.rates.find(kind);
    if (found == config_.rates.end() || found->second <= 0) continue;
    deviceRates += (deviceRates.empty() ? "" : ",") + std::string(kind) + "=" +
                   std::to_string(found->second);
  }
  if (!deviceRates.empty()) {
    // Each emulator of the run its own seed, drawn from the run's.
    argv.insert(argv.end(), {"--fault-seed", std::to_string(random_()), "--fault-rates",
                             deviceRates, "--fault-log",
                             config_.work + "/faults." + std::to_string(emulators_)});
  }
  if (!emulator_.Start(argv)) return false;
  // Its first line is the terminal's path: the link is in place then.
  std::vector<std::string> lines;
  const std::int64_t deadline = NowMs() + 10000;
  while (lines.empty() && NowMs() < deadline && emulator_.Running()) {
    emulator_.Drain(&lines);
    SleepMs(2);
  }
  return !lines.empty();
}

bool Soak::StartServer() {
  const std::vector<std::string> argv =
      config_.Wine() ? std::vector<std::string>{config_.wineRun, config_.wineServer, "-P=com3"}
                     : std::vector<std::string>{config_.server, "-P=" + link_};
  if (!server_.Start(argv)) return false;
  const std::int64_t deadline = NowMs() + 30000;
  while (NowMs() < deadline) {
    server_.Drain(nullptr);
    if (server_.outTail.find("Startup done.") != std::string::npos) {
      if (config_.Wine()) {
        server_.windowsPid = FindWindowsProcess(config_.wineServer, "");
        if (server_.windowsPid <= 0) {
          std::fprintf(stderr, "soak: server.exe's process not found\n");
          return false;
        }
      }
      ServerLife life;
      life.pid = server_.Measured();
      life.servedAtStart = done_;
      servers_.push_back(life);
      server_.outTail.clear();
      return true;
    }
    if (!server_.Running()) break;
    SleepMs(2);
  }
  std::fprintf(stderr, "soak: the server did not start:\n%s\n", server_.outTail.c_str());
  for (const std::string& line : server_.errLines) std::fprintf(stderr, "%s\n", line.c_str());
  return false;
}

bool Soak::StartSession(Session& session, int id, long first, long count) {
  session.id = id;
  session.nextSequence = first;
  session.left = count;
  session.finished = count == 0;
  session.lastLineMs = NowMs();
  if (count == 0) return true;
  session.seed = std::to_string(random_() % 4000000000ULL);
  char code[512];
  std::snprintf(code, sizeof(code),
                "addpath('%s'); addpath('%s'); soak_session(%d, %d, %d, %ld, %ld, %s, %g);",
                config_.mexDir.c_str(), config_.sessionDir.c_str(), session.slot,
                config_.sessions, id, first, count, session.seed.c_str(), config_.timeout);
  session.process = Process();
  if (config_.Wine()) {
    char timeout[32];
    std::snprintf(timeout, sizeof(timeout), "%g", config_.timeout);
    return session.process.Start(
        {config_.wineRun, config_.wineHost, config_.wineModule, std::to_string(session.slot),
         std::to_string(config_.sessions), std::to_string(id), std::to_string(first),
         std::to_string(count), session.seed, timeout});
  }
  return session.process.Start({config_.octave, "-q", "--no-gui", "--norc", "--eval", code});
}

void Soak::PlanEvents() {
  for (const char* kind : kDriverKinds) {
    const auto found = config_.rates.find(kind);
    if (found == config_.rates.end() || found->second <= 0) continue;
    const long count = std::max<long>(1, std::lround(found->second * config_.exchanges));
    std::uniform_int_distribution<long> at(config_.exchanges / 20 + 1,
                                           config_.exchanges - config_.exchanges / 20);
    for (long i = 0; i < count; ++i) events_.push_back({at(random_), kind});
  }
  std::sort(events_.begin(), events_.end());
}

void Soak::SampleServer() {
  if (servers_.empty() || server_.Measured() <= 0) return;
  ServerLife& life = servers_.back();
  life.served = done_ - life.servedAtStart;
  const Usage now = Measure(life.pid);
  if (now.rssKb < 0) return;
  if (!life.warm && life.served >= warmUp_) {
    life.first = now;
    life.firstAt = life.served;
    life.warm = true;
  }
  if (life.warm) life.last = now;
}

// A port put back that has had no answer yet when the server is killed,
// the port is pulled again or the run ends. The sessions' lines written by
// then are read first: the answers may be on their way. It failed only when
// it had kPortReturnMs to be served; a return cut shorter than that by the
// next disruption is counted apart.
void Soak::EndPortReturn() {
  if (portBackMs_ < 0) return;
  for (Session& s : sessions_) {
    std::vector<std::string> lines;
    s.process.Drain(&lines);
    for (const std::string& line : lines) Handle(s, line);
  }
  if (portBackMs_ < 0) return;
  if (NowMs() - portBackMs_ >= kPortReturnMs) {
    ++portNeverAnswered_;
  } else {
    ++portReturnsCut_;
  }
  portBackMs_ = -1;
}

void Soak::Abandon() {
  for (Session& s : sessions_) s.process.Kill(SIGKILL);
  server_.Kill(SIGKILL);
  emulator_.Kill(SIGKILL);
  std::exit(1);
}

void Soak::KillServer(const char* why) {
  SampleServer();
  EndPortReturn();  // a new server opens the port anew
  server_.Kill(SIGKILL);
  server_.Reap(10000);
  for (const std::string& line : server_.errLines) serverErrLines_.push_back(line);
  server_.errLines.clear();
  if (!StartServer()) {
    std::fprintf(stderr, "soak: no new server after %s\n", why);
    Abandon();
  }
}

void Soak::KillSession(Session& session) {
  if (config_.Wine()) session.process.windowsPid = FindWindowsProcess(config_.wineHost, session.seed);
  session.process.Kill(SIGKILL);
}

Session* Soak::BusySession() {
  std::vector<Session*> busy;
  for (Session& s : sessions_) {
    if (!s.finished && s.left > 1) busy.push_back(&s);
  }
  if (busy.empty()) return nullptr;
  Session* chosen = busy[random_() % busy.size()];
  // Just after it reported an exchange it is in the next one.
  const long seen = chosen->lines;
  const std::int64_t deadline = NowMs() + static_cast<std::int64_t>((2 * config_.timeout + 1) * 1000);
  while (chosen->lines == seen && NowMs() < deadline) {
    for (Session& s : sessions_) {
      std::vector<std::string> lines;
      s.process.Drain(&lines);
      for (const std::string& line : lines) Handle(s, line);
    }
    server_.Drain(nullptr);
    if (chosen->lines == seen) usleep(200);
  }
  return chosen;
}

void Soak::DrainSessionsFor(int ms) {
  const std::int64_t until = NowMs() + ms;
  while (NowMs() < until) {
    for (Session& s : sessions_) {
      std::vector<std::string> lines;
      s.process.Drain(&lines);
      for (const std::string& line : lines) Handle(s, line);
    }
    server_.Drain(nullptr);
    emulator_.Drain(nullptr);
    SleepMs(2);
  }
}

void Soak::RunEvent(const std::string& kind) {
  ++eventsDone_[kind];
  std::fprintf(stderr, "soak: %s after exchange %ld\n", kind.c_str(), done_);
  if (kind == "server-kill") {
    KillServer("a server kill");
  } else if (kind == "port-pull") {
    // The device goes (its terminal closes under the server) and a new one
    // comes behind the same link after a while.
    emulator_.Kill(SIGKILL);
    emulator_.Reap(10000);
    // As a device node goes with its adapter: a link left to the closed
    // terminal could lead the server to another program's terminal that
    // takes the same number meanwhile.
    unlink(link_.c_str());
    DrainSessionsFor(static_cast<int>(random_() % 500));
    if (!StartEmulator()) {
      std::fprintf(stderr, "soak: no new emulator behind %s\n", link_.c_str());
      Abandon();
    }
    EndPortReturn();
    portBackMs_ = NowMs();
  } else if (kind == "session-stop") {
    // Stopped for a few seconds at a random moment of its exchange (in a
    // take, holding the lock or the ready signal, or waiting), then let go
    // on: no one may rob it meanwhile, and everyone's answers stay their own.
    Session* stopped = BusySession();
    if (!stopped) return;
    usleep(static_cast<useconds_t>(random_() % 2000));
    if (config_.Wine()) {
      stopped->process.windowsPid = FindWindowsProcess(config_.wineHost, stopped->seed);
    }
    stopped->process.Kill(SIGSTOP);
    DrainSessionsFor(500 + static_cast<int>(random_() % 2500));
    if (config_.Wine()) {
      stopped->process.windowsPid = FindWindowsProcess(config_.wineHost, stopped->seed);
    }
    stopped->process.Kill(SIGCONT);
    stopped->lastLineMs = NowMs();
  } else if (kind == "held-restart") {
    // The ready signal taken as a poster takes it, the server killed and
    // started again under it, and the signal then let go without a post:
    // the new server must give no second one while it is held, and give it
    // again once its taker has let go. The Windows objects are not in reach.
    if (config_.Wine()) return;
    ComConduit holder;
    if (holder.StartClient(kChannelKey) && holder.WaitEvent(ServerReadyEvent, 2000) == WaitTaken) {
      KillServer("a restart under a held ready signal");
      DrainSessionsFor(static_cast<int>(random_() % 300));
    }
    holder.Shutdown();
  } else if (kind == "session-kill") {
    Session* busy = BusySession();
    if (!busy) return;
    Session& victim = *busy;
    // Killed within the first millisecond of its exchange, it dies inside
    // vantrix_exchange (a post, a wait or a fetch).
    usleep(static_cast<useconds_t>(random_() % 1000));
    KillSession(victim);
    // Lines it wrote before it died still count.
    while (victim.process.outFd >= 0) {
      std::vector<std::string> lines;
      victim.process.Drain(&lines);
      for (const std::string& line : lines) Handle(victim, line);
      SleepMs(1);
    }
    victim.process.Reap(10000);
    for (const std::string& line : victim.process.errLines) {
      std::fprintf(stderr, "session %d: %s\n", victim.id, line.c_str());
    }
    if (victim.finished) return;
    ++killedInFlight_;
    // The exchange it was in is skipped: its replacement starts after it.
    StartSession(victim, nextId_++, victim.nextSequence + 1, std::max<long>(0, victim.left - 1));
  }
}

void Soak::Handle(Session& session, const std::string& line) {
  session.lastLineMs = NowMs();
  ++session.lines;
  if (line == "done") {
    session.finished = true;
    return;
  }
  char outcome[128];
  long sequence = 0;
  double seconds = 0;
  if (std::sscanf(line.c_str(), "%127s %ld %lf", outcome, &sequence, &seconds) != 3) {
    std::fprintf(stderr, "soak: session %d printed: %s\n", session.id, line.c_str());
    ++other_;
    return;
  }
  ++done_;
  --session.left;
  session.nextSequence = sequence + 1;
  slowest_ = std::max(slowest_, seconds);
  const std::string kind = outcome;
  if (kind == "own" || kind == "noisy") {
    ++(kind == "own" ? own_ : noisy_);
    lastAnswerMs_ = NowMs();
    if (portBackMs_ >= 0) {
      slowestPortReturn_ = std::max(slowestPortReturn_, (NowMs() - portBackMs_) / 1000.0);
      ++portReturns_;
      portBackMs_ = -1;
    }
  } else if (kind == "wrong") {
    ++wrong_;
    if (wrong_ <= 20) {
      std::fprintf(stderr, "soak: wrong answer: exchange %ld, session %d, its exchange %ld\n",
                   done_, session.id, sequence);
    }
  } else if (kind == "other") {
    ++other_;
  } else {
    ++errors_[kind];
  }
  // The time-out bounds the post and then the answer.
  if (seconds > 2 * config_.timeout + 1) {
    ++hangs_;
    std::fprintf(stderr, "soak: hang: session %d, exchange %ld took %.3f s\n", session.id,
                 sequence, seconds);
  }
}

std::string Soak::ErrorCounts() const {
  std::string text;
  for (const auto& [id, count] : errors_) {
    text += (text.empty() ? "" : ", ") + id + " " + std::to_string(count);
  }
  return text.empty() ? "none" : text;
}

void Soak::Progress(bool final) {
  const double seconds = (NowMs() - startMs_) / 1000.0;
  SampleServer();
  const Usage now = server_.Measured() > 0 ? Measure(server_.Measured()) : Usage{};
  std::printf("%s %ld exchanges, %ld own, %ld noisy, %ld wrong, %ld hangs; errors: %s; "
              "server RSS %ld kB, %d fds; %.0f exchanges/s\n",
              final ? "soak: done:" : "soak:", done_, own_, noisy_, wrong_, hangs_,
              ErrorCounts().c_str(), now.rssKb, now.fds, seconds > 0 ? done_ / seconds : 0.0);
  std::fflush(stdout);
}

int Soak::Run() {
  startMs_ = lastAnswerMs_ = NowMs();
  link_ = config_.Wine() ? std::string(std::getenv("WINEPREFIX")) + "/dosdevices/com3"
                         : config_.work + "/lcd";
  warmUp_ = std::min<long>(2000, config_.exchanges / 20);
  if (config_.progressEvery <= 0) config_.progressEvery = std::max<long>(1000, config_.exchanges / 20);
  nextProgress_ = config_.progressEvery;

  std::printf("soak: seed %llu, %ld exchanges, %d sessions, time-out %g s%s\n",
              static_cast<unsigned long long>(config_.seed), config_.exchanges, config_.sessions,
              config_.timeout, config_.Wine() ? ", server.exe and the module under Wine" : "");
  std::string faults;
  for (const auto& [kind, rate] : config_.rates) {
    if (rate > 0) faults += " " + kind + "=" + std::to_string(rate);
  }
  std::printf("soak: faults:%s\n", faults.empty() ? " none" : faults.c_str());
  std::fflush(stdout);
  PlanEvents();

  if (!StartEmulator() || !StartServer()) {
    std::fprintf(stderr, "soak: could not start the emulator and the server\n");
    return 1;
  }
  sessions_.resize(static_cast<std::size_t>(config_.sessions));
  for (int s = 0; s < config_.sessions; ++s) {
    Session& session = sessions_[static_cast<std::size_t>(s)];
    session.slot = s;
    const long share = config_.exchanges / config_.sessions +
                       (s < config_.exchanges % config_.sessions ? 1 : 0);
    if (!StartSession(session, nextId_++, 0, share)) {
      std::fprintf(stderr, "soak: could not start Octave (%s)\n", config_.octave.c_str());
      return 1;
    }
  }

  // A session that prints nothing for this long is hung; without any
  // answer for this long the channel is wedged (a session killed while it
  // held the ready signal or the lock), and the server is started again as
  // a user would.
  const std::int64_t silentLimitMs = static_cast<std::int64_t>((2 * config_.timeout + 10) * 1000);
  const std::int64_t wedgeLimitMs = static_cast<std::int64_t>(std::max(10.0, 4 * config_.timeout) * 1000);
  for (;;) {
    std::vector<pollfd> fds;
    for (Session& s : sessions_) {
      if (s.process.outFd >= 0) fds.push_back({s.process.outFd, POLLIN, 0});
      if (s.process.errFd >= 0) fds.push_back({s.process.errFd, POLLIN, 0});
    }
    for (Process* p : {&server_, &emulator_}) {
      if (p->outFd >= 0) fds.push_back({p->outFd, POLLIN, 0});
      if (p->errFd >= 0) fds.push_back({p->errFd, POLLIN, 0});
    }
    poll(fds.data(), fds.size(), 20);
    server_.Drain(nullptr);
    emulator_.Drain(nullptr);
    bool allFinished = true;
    for (Session& s : sessions_) {
      std::vector<std::string> lines;
      s.process.Drain(&lines);
      for (const std::string& line : lines) Handle(s, line);
      for (const std::string& line : s.process.errLines) {
        // The first few in full; the counts tell the rest.
        if (++sessionErrLines_ <= 20) std::fprintf(stderr, "session %d: %s\n", s.id, line.c_str());
      }
      s.process.errLines.clear();
      if (!s.finished && !s.process.Running() && s.process.outFd < 0) {
        // Ended without "done": counted, and replaced.
        std::fprintf(stderr, "soak: session %d ended early (status %d)\n", s.id,
                     s.process.exitStatus);
        ++other_;
        StartSession(s, nextId_++, s.nextSequence + 1, std::max<long>(0, s.left - 1));
      }
      if (!s.finished && NowMs() - s.lastLineMs > silentLimitMs) {
        std::fprintf(stderr, "soak: hang: session %d silent for %lld ms\n", s.id,
                     static_cast<long long>(NowMs() - s.lastLineMs));
        ++hangs_;
        KillSession(s);
        s.process.Reap(10000);
        StartSession(s, nextId_++, s.nextSequence + 1, std::max<long>(0, s.left - 1));
      }
      allFinished = allFinished && s.finished;
    }
    if (allFinished) break;
    while (nextEvent_ < events_.size() && events_[nextEvent_].first <= done_) {
      RunEvent(events_[nextEvent_++].second);
    }
    if (NowMs() - lastAnswerMs_ > wedgeLimitMs) {
      ++recoveries_;
      std::fprintf(stderr, "soak: no answer for %lld ms: the server is started again\n",
                   static_cast<long long>(NowMs() - lastAnswerMs_));
      KillServer("a wedged channel");
      lastAnswerMs_ = NowMs();
    }
    // Often enough that a server killed soon after its warm-up still has
    // a first and a last sample some way apart.
    if (done_ - lastSampleAt_ >= kSampleEvery) {
      SampleServer();
      lastSampleAt_ = done_;
    }
    if (done_ >= nextProgress_) {
      Progress(false);
      while (nextProgress_ <= done_) nextProgress_ += config_.progressEvery;
    }
  }

  Progress(true);
  SampleServer();
  EndPortReturn();
  // The ordered end: SIGTERM, which takes the names out of /dev/shm; under
  // Wine, where the server keeps no handler, a shutdown request.
  if (config_.Wine()) {
    Process shutdown;
    if (shutdown.Start({config_.wineRun, config_.wineHost, config_.wineModule, "shutdown"})) {
      shutdown.Reap(60000);
    }
  } else {
    server_.Kill(SIGTERM);
  }
  const int serverExit = server_.Reap(20000);
  for (const std::string& line : server_.errLines) serverErrLines_.push_back(line);
  emulator_.Kill(SIGTERM);
  emulator_.Reap(10000);
  for (Session& s : sessions_) s.process.Reap(10000);

  // The device faults the emulators met.
  std::map<std::string, long> deviceFaults;
  for (int e = 1; e <= emulators_; ++e) {
    std::ifstream log(config_.work + "/faults." + std::to_string(e));
    std::string frame, kind;
    long number = 0, amount = 0;
    while (log >> frame >> number >> kind >> amount) ++deviceFaults[kind];
  }
  const std::vector<std::string> shm = ShmEntries();
  const double seconds = (NowMs() - startMs_) / 1000.0;

  int failedChecks = 0;
  std::printf("\nsoak: seed %llu, %.0f s, %.0f exchanges/s, slowest exchange %.3f s\n",
              static_cast<unsigned long long>(config_.seed), seconds,
              seconds > 0 ? done_ / seconds : 0.0, slowest_);
  std::printf("  exchanges        %ld (own answers %ld, noisy own answers %ld)\n", done_, own_,
              noisy_);
  std::printf("  clear errors     %s\n", ErrorCounts().c_str());
  std::printf("  wrong answers    %ld\n", wrong_);
  std::printf("  hangs            %ld (a call over 2 x %g s + 1 s, or a session silent %lld s)\n",
              hangs_, config_.timeout, static_cast<long long>(silentLimitMs / 1000));
  std::printf("  other failures   %ld (errors without a vantrix identifier, sessions that died)\n",
              other_);
  std::string deviceText, driverText;
  for (const auto& [kind, count] : deviceFaults) {
    deviceText += " " + kind + " " + std::to_string(count);
  }
  for (const auto& [kind, count] : eventsDone_) {
    driverText += " " + kind + " " + std::to_string(count);
  }
  std::printf("  device faults   %s\n", deviceText.empty() ? " none" : deviceText.c_str());
  std::printf("  disruptions     %s; exchanges cut off by a session kill %ld\n",
              driverText.empty() ? " none" : driverText.c_str(), killedInFlight_);
  std::printf("  recoveries       %ld (server restarted after %lld s without an answer)\n",
              recoveries_, static_cast<long long>(wedgeLimitMs / 1000));
  // The server gives back what a killed session held by itself, on Linux
  // and under Wine alike: a wedged channel is a fault.
  if (recoveries_ > 0) ++failedChecks;
  // The same server must answer again once the port is back.
  if (portReturns_ + portNeverAnswered_ + portReturnsCut_ > 0) {
    std::printf("  port put back    answered again %ld times, after %.3f s at most; %ld times not "
                "within %lld s; %ld times cut short by the next disruption or the run's end\n",
                portReturns_, slowestPortReturn_, portNeverAnswered_,
                static_cast<long long>(kPortReturnMs / 1000), portReturnsCut_);
    if (portNeverAnswered_ > 0 || slowestPortReturn_ * 1000 > kPortReturnMs) ++failedChecks;
  }
  // Memory and descriptors of each server process between its first sample
  // (after the run's first warm-up exchanges it served) and its last.
  const long kRssSlackKb = 256;
  int measured = 0;
  for (const ServerLife& life : servers_) {
    // Measured: a first and a last sample at least a warm-up apart.
    if (!life.warm || life.served - life.firstAt < warmUp_) continue;
    ++measured;
    const long growth = life.last.rssKb - life.first.rssKb;
    const bool grew = growth > kRssSlackKb || life.last.fds > life.first.fds;
    if (grew) ++failedChecks;
    if (grew || measured == 1 || &life == &servers_.back() || servers_.size() <= 4) {
      std::printf("  server %-8d   RSS %ld -> %ld kB, fds %d -> %d from its exchange %ld to %ld%s\n",
                  life.pid, life.first.rssKb, life.last.rssKb, life.first.fds, life.last.fds,
                  life.firstAt, life.served, grew ? "  GREW" : "");
    }
  }
  std::printf("  server processes %zu, %d measured (each against itself, from its first sample "
              "after %ld exchanges to its last, at least %ld exchanges later), RSS slack %ld kB\n",
              servers_.size(), measured, warmUp_, warmUp_, kRssSlackKb);
  if (measured == 0) {
    std::printf("  no server process lived long enough to be measured\n");
    ++failedChecks;
  }
  std::printf("  server's end     exit %d after %s\n", serverExit,
              config_.Wine() ? "a shutdown request" : "SIGTERM");
  if (serverExit != 0) ++failedChecks;
  std::string shmText;
  for (const std::string& name : shm) shmText += " " + name;
  std::printf("  /dev/shm at end %s\n", shm.empty() ? " empty" : shmText.c_str());
  if (!shm.empty()) ++failedChecks;
  if (!serverErrLines_.empty()) {
    std::printf("  server's standard error (%zu lines, last ones):\n", serverErrLines_.size());
    for (std::size_t i = serverErrLines_.size() > 8 ? serverErrLines_.size() - 8 : 0;
         i < serverErrLines_.size(); ++i) {
      std::printf("    %s\n", serverErrLines_[i].c_str());
    }
  }
  const long failed = wrong_ + hangs_ + other_ + failedChecks;
  const long passed = done_ - wrong_ - std::min(hangs_, done_ - wrong_);
  std::printf("soak: %ld passed, %ld failed\n", passed, failed);
  return failed == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  Config config;
  if (!ParseArguments(argc, argv, config)) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  if (!config.seedGiven) {
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    config.seed = static_cast<std::uint64_t>(now.tv_sec) * 1000003u + now.tv_nsec % 1000003;
  }
  char scratch[] = "/tmp/vantrix-soak.XXXXXX";
  const bool ownWork = config.work.empty();
  if (ownWork) {
    if (!mkdtemp(scratch)) {
      std::perror("soak: mkdtemp");
      return 1;
    }
    config.work = scratch;
  }
  signal(SIGPIPE, SIG_IGN);
  Soak soak(config);
  const int result = soak.Run();
  if (ownWork) {
    std::string command = "rm -rf '" + config.work + "'";
    if (std::system(command.c_str()) != 0) std::fprintf(stderr, "soak: could not remove %s\n", config.work.c_str());
  }
  return result;
}
