// The driver's disruptions, carried out where the plan put them: the server
// killed and started again (at any moment, or while an answer is on its
// way), the port pulled and put back, a session killed or stopped inside
// an exchange, the server restarted under a held ready signal. Each leaves
// the run able to go on; the tally counts them.
#include "soak_loop.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "channel/conduit.h"

namespace soak {

void Soak::KillServer(const char* why, const std::string& cause) {
  SampleServer();
  EndPortReturn();  // a new server opens the port anew
  server_.Kill(SIGKILL);
  server_.Reap(10000);
  for (const std::string& line : server_.errLines) tally_.serverErrLines.push_back(line);
  server_.errLines.clear();
  tally_.notices.NextStartBy(cause);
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
    DrainServer();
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
    DrainServer();
    DrainEmulator();
    TakeFaults();
    SleepMs(2);
  }
}

// The server killed while the answer to its last request is on its way,
// and started again: just after the emulator logged a frame that it
// answers slow (5 to 45 ms late), at a seeded moment of that delay. The
// new server must drop the answer, never hand it to its first request.
void Soak::RestartWhileAnAnswerIsOnItsWay() {
  // Done first, so that nothing stands between the slow frame and the kill.
  SampleServer();
  EndPortReturn();
  TakeFaults();  // slow answers logged before now have come
  // Slow answers come every few hundred exchanges at the rates that have
  // this event; with none in this long, or once no session has exchanges
  // left to make, the event is left.
  const std::int64_t deadline = NowMs() + kSlowAnswerWaitMs;
  const auto exchangesLeft = [&] {
    for (const Session& s : sessions_) {
      if (!s.finished && s.left > 1) return true;
    }
    return false;
  };
  while (NowMs() < deadline && exchangesLeft()) {
    for (const LoggedFault& fault : TakeFaults()) {
      if (fault.kind != "slow") continue;
      // Within the first three quarters of the delay: the driver reads the
      // line a little after the frame came, a few ms late on a busy machine.
      const int spanUs = std::max(1000, fault.amount * 750);
      const auto seen = std::chrono::steady_clock::now();
      usleep(static_cast<useconds_t>(random_() % static_cast<unsigned>(spanUs)));
      server_.Kill(SIGKILL);
      const std::chrono::duration<double, std::milli> waited =
          std::chrono::steady_clock::now() - seen;
      std::fprintf(stderr,
                   "soak: killed %.1f ms after frame %ld was logged, its answer %d ms late\n",
                   waited.count(), fault.frame, fault.amount);
      KillServer("a restart while an answer was on its way", "answer-restart");
      return;
    }
    for (Session& s : sessions_) {
      std::vector<std::string> lines;
      s.process.Drain(&lines);
      for (const std::string& line : lines) Handle(s, line);
    }
    DrainServer();
    DrainEmulator();
    usleep(200);
  }
  ++tally_.answerRestartsMissed;
  std::fprintf(stderr, "soak: answer-restart: no slow answer came (the server was left)\n");
}

void Soak::RunEvent(const std::string& kind) {
  ++tally_.eventsDone[kind];
  std::fprintf(stderr, "soak: %s after exchange %ld\n", kind.c_str(), tally_.done);
  if (kind == "server-kill") {
    KillServer("a server kill", kind);
  } else if (kind == "answer-restart") {
    RestartWhileAnAnswerIsOnItsWay();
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
    tally_.portBackMs = NowMs();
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
      KillServer("a restart under a held ready signal", kind);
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
    ++tally_.killedInFlight;
    // The exchange it was in is skipped: its replacement starts after it.
    StartSession(victim, nextId_++, victim.nextSequence + 1, std::max<long>(0, victim.left - 1));
  }
}

}  // namespace soak
