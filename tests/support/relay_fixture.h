// A relay on a real pseudo-terminal for process-level tests: the LCD
// controller emulator on one side, the real server (native, or the 32-bit
// server.exe under Wine with COM3 linked to the terminal) on the other.
// POSIX only. The test itself posts requests through the channel.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "program.h"

namespace testsupport {

struct RelayConfig {
  // Extra emulator options, e.g. {"--delay-ms", "80"} or {"--silent"}.
  std::vector<std::string> emulatorOptions;
  // Run build/win32's server.exe under Wine ($VANTRIX_WINE_RUN, $WINEPREFIX)
  // on `windowsPort`, linked to the emulator's terminal.
  bool windowsServer = false;
  std::string windowsPort = "com3";
  // The native server given a link to the terminal (the emulator's --link
  // in the fixture's directory), not the terminal itself: a port that can
  // go away and come back under its name.
  bool throughLink = false;
  std::uint32_t startTimeoutMs = 30000;
  // A command the native server is run under, e.g. {"unshare", "--pid",
  // "--fork", "--kill-child"}: the server in a pid namespace of its own.
  std::vector<std::string> serverPrefix = {};
  // Extra server options after the port, e.g. {"--quiet"}.
  std::vector<std::string> serverOptions = {};
  // How the native server runs: Timed (the suites' default, see Start) or
  // Normal, as users run it (the benches' first figures).
  Scheduling serverScheduling = Scheduling::Timed;
};

class RelayFixture {
 public:
  explicit RelayFixture(RelayConfig config = {});
  RelayFixture(const RelayFixture&) = delete;
  RelayFixture& operator=(const RelayFixture&) = delete;
  ~RelayFixture();  // Stop()

  // The emulator, then the server on its terminal; true once the server has
  // printed "\nStartup done.\n". On false, Error() says what went wrong.
  // Both run Scheduling::Timed (program.h): a loaded machine cannot make a
  // device answer miss the server's read.
  bool Start();
  bool StartEmulator();
  bool StartServer();

  // The device pulled out: the emulator killed with SIGKILL and the link the
  // server opened taken away (RelayConfig::throughLink, or the Windows
  // server's COM link). Its frames log stays until BringEmulatorBack.
  void LoseEmulator();
  // The device back: a new emulator with the same options behind the same
  // link, its line reset (--foreign-line), as an adapter plugged in again
  // comes back. Frames() then gives its frames only.
  bool BringEmulatorBack();
  // The path the server was given, as the "Port:" line shows it natively.
  std::string ServerPortPath() const;

  // The emulator's terminal (/dev/pts/N) once it runs.
  const std::string& TerminalPath() const { return terminal_; }
  // A scratch directory of this fixture, removed by Stop().
  const std::string& Directory() const { return directory_; }
  const std::string& Error() const { return error_; }

  // The server's output so far (what it wrote up to a few ms ago), line
  // ends as "\n" (a Windows program's "\r\n" is turned into "\n").
  std::string ServerOut();
  std::string ServerErr();
  // Collects output until `text` ("\n" line ends) shows on the server's
  // standard output, or standard error when fromErr.
  bool WaitForServerOutput(const std::string& text, std::uint32_t timeoutMs,
                           bool fromErr = false);
  // Waits for the server to end by itself (after a shutdown request, say);
  // its output with "\n" line ends. Kills it after timeoutMs.
  ProgramResult WaitForServerExit(std::uint32_t timeoutMs);
  bool ServerRunning();
  // Waits for each of these programs (clients of this relay) to end, taking
  // in the server's output meanwhile: a full pipe would stop the server in
  // its dumps. Kills the programs that outlive timeoutMs.
  std::vector<ProgramResult> AwaitPrograms(const std::vector<Program*>& programs,
                                           std::uint32_t timeoutMs);

  // The frames the emulator received, in order, each as its bytes.
  std::vector<std::vector<int>> Frames() const;
  // Waits until at least `count` frames were logged.
  bool WaitForFrames(std::size_t count, std::uint32_t timeoutMs) const;

  // Ends the server (SIGKILL if it still runs), then the emulator (its
  // input closed, SIGTERM), and removes the scratch directory and the COM
  // link. Leaves no process behind, nor the names of a native server that
  // was killed.
  void Stop();

  Program& Server() { return server_; }
  Program& Emulator() { return emulatorAgain_ ? *emulatorAgain_ : emulator_; }

  // Where the programs are (compile-time paths, or VANTRIX_EMULATOR,
  // VANTRIX_SERVER and VANTRIX_WIN32_SERVER from the environment).
  static std::string EmulatorPath();
  static std::string ServerPath();
  static std::string WindowsServerPath();
  // Runs a Windows program under Wine ($VANTRIX_WINE_RUN) to its end.
  static ProgramResult RunUnderWine(const std::vector<std::string>& argv,
                                    std::uint32_t timeoutMs = 60000);
  // $WINEPREFIX/dosdevices/<port> (lower case), or "" without a prefix.
  static std::string WinePortLink(const std::string& port);
  // "\r\n" to "\n".
  static std::string UnixLineEnds(const std::string& text);
  // Whether a native server's ready signal is there (taken and given back
  // at once, so the count stays as the server left it).
  static bool ReadySignalPending();
  // The channel's names still in /dev/shm, each followed by a space; "" when
  // none is left.
  static std::string ChannelNamesLeft();
  // Takes the channel's names out of /dev/shm, as a server killed before its
  // shutdown leaves them (the next server would reuse them).
  static void RetireChannelNames();

 private:
  void CollectServerOutput();
  bool AwaitReadySignal(std::uint32_t timeoutMs);

  RelayConfig config_;
  std::vector<std::string> EmulatorArgv() const;
  bool ReadTerminalPath(Program& emulator);

  Program emulator_;
  std::unique_ptr<Program> emulatorAgain_;  // after BringEmulatorBack
  Program server_;
  bool emulatorStarted_ = false;
  bool serverStarted_ = false;
  bool serverEnded_ = false;
  ProgramResult serverResult_;
  std::string directory_;
  std::string terminal_;
  std::string portLink_;
  std::string nativeLink_;
  std::string error_;
};

}  // namespace testsupport
