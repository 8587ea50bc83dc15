// The emulated LCD controller on a pty and a server relaying to it, as real
// processes, for the client's end-to-end tests (native, and under Wine).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "program.h"

namespace clienttest {

class RelayRun {
 public:
  RelayRun();
  ~RelayRun();  // stops whatever still runs, removes the temporary folder

  // Starts the emulator; its pty path is then SlavePath(). The frame log
  // lies in this run's own folder.
  bool StartEmulator();
  // Starts the server (argv, the port option appended by the caller) and
  // waits for "\nStartup done.\n".
  bool StartServer(const std::vector<std::string>& argv,
                   const std::vector<std::string>& environment = {});
  // Waits for the server's end after a shutdown request.
  testsupport::ProgramResult WaitServerEnd(std::uint32_t timeoutMs);

  const std::string& SlavePath() const { return slavePath_; }
  testsupport::Program& Server() { return server_; }
  // The frames the emulator received, one line each.
  std::string FrameLog() const;

 private:
  std::string folder_;
  std::string slavePath_;
  testsupport::Program emulator_;
  testsupport::Program server_;
  bool serverStarted_ = false;
};

// The numbers of the first "[...]" list after `heading` in the server's
// output; empty when there is none.
std::vector<long> DumpAfter(const std::string& output, const std::string& heading,
                            size_t from = 0);

extern const char kRequestHeading[];
extern const char kNotice[];

}  // namespace clienttest
