// The soak's loop: starting the emulator, the server and the sessions,
// reading their lines, watching for hangs and a wedged channel, and the
// ordered end (see soak_loop.h).
#include "soak_loop.h"

#include <poll.h>
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace soak {

bool Soak::StartEmulator() {
  TakeFaults();  // the last lines of the emulator before, if any
  ++emulators_;
  std::vector<std::string> argv = {config_.emulator, "--link", link_, "--ignore-stdin"};
  const std::string deviceRates = DeviceRates(config_.rates);
  if (!deviceRates.empty()) {
    // Each emulator of the run its own seed, drawn from the run's.
    const std::string log = config_.work + "/faults." + std::to_string(emulators_);
    argv.insert(argv.end(), {"--fault-seed", std::to_string(random_()), "--fault-rates",
                             deviceRates, "--fault-log", log});
    faultLog_.Follow(log);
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
    DrainServer();
    if (server_.outTail.find("Startup done.") != std::string::npos) {
      if (config_.Wine()) {
        server_.windowsPid = FindWindowsProcess(config_.wineServer, "");
        if (server_.windowsPid <= 0) {
          std::fprintf(stderr, "soak: server.exe's process not found\n");
          return false;
        }
      }
      tally_.ServerStarted(server_.Measured());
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

void Soak::SampleServer() {
  if (tally_.servers.empty() || server_.Measured() <= 0) return;
  tally_.Sample(Measure(tally_.servers.back().pid));
}

// A port put back that has had no answer yet when the server is killed,
// the port is pulled again or the run ends. The sessions' lines written by
// then are read first: the answers may be on their way.
void Soak::EndPortReturn() {
  if (tally_.portBackMs < 0) return;
  for (Session& s : sessions_) {
    std::vector<std::string> lines;
    s.process.Drain(&lines);
    for (const std::string& line : lines) Handle(s, line);
  }
  tally_.PortReturnEnded();
}

void Soak::Abandon() {
  for (Session& s : sessions_) s.process.Kill(SIGKILL);
  server_.Kill(SIGKILL);
  emulator_.Kill(SIGKILL);
  std::exit(1);
}

void Soak::DrainServer() {
  std::vector<std::string> lines;
  server_.Drain(&lines);
  for (const std::string& line : lines) {
    if (tally_.notices.Read(line)) {
      std::fprintf(stderr, "soak: an earlier request's answer dropped after exchange %ld: %s\n",
                   tally_.done, tally_.notices.LastDrop().c_str());
    }
  }
}

void Soak::DrainEmulator() {
  emulator_.Drain(nullptr);
  for (const std::string& line : emulator_.errLines) {
    std::fprintf(stderr, "soak: the emulator said: %s\n", line.c_str());
  }
  emulator_.errLines.clear();
  // No process: the driver took it away itself (a port pulled).
  if (emulator_.pid <= 0 || emulator_.Running()) return;
  std::fprintf(stderr, "soak: the emulator ended by itself (status %d) after exchange %ld\n",
               emulator_.exitStatus, tally_.done);
  ++tally_.other;
  emulator_.Reap(0);
  if (!StartEmulator()) {
    std::fprintf(stderr, "soak: no new emulator behind %s\n", link_.c_str());
    Abandon();
  }
}

std::vector<LoggedFault> Soak::TakeFaults() {
  std::vector<LoggedFault> faults = faultLog_.Take();
  for (const LoggedFault& fault : faults) ++tally_.deviceFaults[fault.kind];
  return faults;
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
    ++tally_.other;
    return;
  }
  --session.left;
  session.nextSequence = sequence + 1;
  tally_.Count(outcome, session.id, sequence, seconds, config_.timeout);
}

void Soak::Progress(bool final) {
  const double seconds = (NowMs() - startMs_) / 1000.0;
  SampleServer();
  tally_.PrintProgress(final, seconds,
                       server_.Measured() > 0 ? Measure(server_.Measured()) : Usage{});
}

int Soak::Run() {
  startMs_ = tally_.lastAnswerMs = NowMs();
  link_ = config_.Wine() ? std::string(std::getenv("WINEPREFIX")) + "/dosdevices/com3"
                         : config_.work + "/lcd";
  tally_.warmUp = std::min<long>(2000, config_.exchanges / 20);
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
  events_ = PlanEvents(config_.rates, config_.exchanges, random_);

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
    DrainServer();
    DrainEmulator();
    TakeFaults();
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
        ++tally_.other;
        StartSession(s, nextId_++, s.nextSequence + 1, std::max<long>(0, s.left - 1));
      }
      if (!s.finished && NowMs() - s.lastLineMs > silentLimitMs) {
        std::fprintf(stderr, "soak: hang: session %d silent for %lld ms\n", s.id,
                     static_cast<long long>(NowMs() - s.lastLineMs));
        ++tally_.hangs;
        KillSession(s);
        s.process.Reap(10000);
        StartSession(s, nextId_++, s.nextSequence + 1, std::max<long>(0, s.left - 1));
      }
      allFinished = allFinished && s.finished;
    }
    if (allFinished) break;
    while (nextEvent_ < events_.size() && events_[nextEvent_].first <= tally_.done) {
      RunEvent(events_[nextEvent_++].second);
    }
    if (NowMs() - tally_.lastAnswerMs > wedgeLimitMs) {
      ++tally_.recoveries;
      std::fprintf(stderr, "soak: no answer for %lld ms: the server is started again\n",
                   static_cast<long long>(NowMs() - tally_.lastAnswerMs));
      KillServer("a wedged channel", "recovery");
      tally_.lastAnswerMs = NowMs();
    }
    // Often enough that a server killed soon after its warm-up still has
    // a first and a last sample some way apart.
    if (tally_.done - lastSampleAt_ >= kSampleEvery) {
      SampleServer();
      lastSampleAt_ = tally_.done;
    }
    if (tally_.done >= nextProgress_) {
      Progress(false);
      while (nextProgress_ <= tally_.done) nextProgress_ += config_.progressEvery;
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
  RunEnd end;
  end.serverExit = server_.Reap(20000);
  for (const std::string& line : server_.errLines) tally_.serverErrLines.push_back(line);
  emulator_.Kill(SIGTERM);
  emulator_.Reap(10000);
  for (Session& s : sessions_) s.process.Reap(10000);
  TakeFaults();  // the last emulator's last lines
  end.shm = ShmEntries();
  end.seconds = (NowMs() - startMs_) / 1000.0;
  end.seed = config_.seed;
  end.timeout = config_.timeout;
  end.silentLimitMs = silentLimitMs;
  end.wedgeLimitMs = wedgeLimitMs;
  end.wine = config_.Wine();
  return tally_.Report(end);
}

}  // namespace soak
