// What a server prints about the line, read from its console as the run
// goes: ports opened again, answers of an earlier request dropped before a
// request (and where: a new server's first exchange, by what started it,
// or the exchange that opened the port again), answers out of step. The
// lines are the server's own wording; nothing here judges them.
#pragma once

#include <map>
#include <string>

namespace soak {

// The counts over every server of the run, and where in its output the
// server printing now stands.
struct ServerNotices {
  long reopened = 0, outOfStep = 0;
  long droppedAtStart = 0, droppedAtReopen = 0, droppedElsewhere = 0, droppedBytes = 0;
  // Of droppedAtStart, by what started that server: an event's kind.
  std::map<std::string, long> droppedAtStartBy;
  long EarlierAnswersDropped() const { return droppedAtStart + droppedAtReopen + droppedElsewhere; }
  // The next server to start is started after `cause`.
  void NextStartBy(const std::string& cause) { nextCause_ = cause; }
  // One line of a server's standard output, in order; true when it told
  // of an earlier request's answer dropped, then described by LastDrop().
  bool Read(const std::string& line);
  const std::string& LastDrop() const { return lastDrop_; }

 private:
  int exchangesSinceStart_ = 0;  // begun by the server printing now
  bool reopenedInThisExchange_ = false;
  std::string nextCause_ = "the run's start", cause_;
  std::string lastDrop_;
};

}  // namespace soak
