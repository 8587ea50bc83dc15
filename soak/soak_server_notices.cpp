// Counting what the servers said of the line (see soak_server_notices.h).
#include "soak_server_notices.h"

#include <cstdio>

namespace soak {

bool ServerNotices::Read(const std::string& line) {
  // An exchange's lines: the request's dump, "Com port open again." when
  // the port was opened again for it, the reply's dump, then what was
  // dropped and why.
  if (line == "Startup done.") {
    exchangesSinceStart_ = 0;
    reopenedInThisExchange_ = false;
    cause_ = nextCause_;
    return false;
  }
  if (line.rfind("After ", 0) == 0 && line.find("(before data") != std::string::npos) {
    ++exchangesSinceStart_;
    reopenedInThisExchange_ = false;
    return false;
  }
  if (line == "Com port open again.") {
    ++reopened;
    reopenedInThisExchange_ = true;
    return false;
  }
  int bytes = 0, matched = 0;
  std::sscanf(line.c_str(), "Dropped %d byte(s) of an earlier request's answer%n", &bytes,
              &matched);
  if (matched > 0) {
    if (reopenedInThisExchange_) {
      ++droppedAtReopen;
      lastDrop_ = "in the exchange that opened the port again";
    } else if (exchangesSinceStart_ == 1) {
      ++droppedAtStart;
      ++droppedAtStartBy[cause_];
      lastDrop_ = "in the first exchange of a server started after " + cause_;
    } else {
      ++droppedElsewhere;
      lastDrop_ = "in a later exchange of a server";
    }
    lastDrop_ = std::to_string(bytes) + " byte(s), " + lastDrop_;
    droppedBytes += bytes;
    return true;
  }
  // Both causes of an answer out of step end so.
  if (line.rfind("Cause: ", 0) == 0 &&
      line.find("so the line was waited quiet.") != std::string::npos) {
    ++outOfStep;
  }
  return false;
}

}  // namespace soak
