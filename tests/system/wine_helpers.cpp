/*
 * Finds the Windows programs of one Wine prefix by scanning /proc, and builds on that scan to kill
 * and restart server.exe for the Wine suites. The prefix and most program paths come from
 * environment variables, and an unset one reads as an empty string. The kill succeeds only once
 * the scan finds no server left; the restart then waits for the startup line before a probe
 * touches the channel.
 */
#include "wine_helpers.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "relay_fixture.h"
#include "robust_helpers.h"

namespace robusttest {
namespace {

namespace fs = std::filesystem;

// With C stdio: a process that ends while its /proc files are read makes
// the read fail, which a file stream would throw for.
std::string ReadWhole(const fs::path& path) {
  std::string text;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return text;
  char chunk[4096];
  // Files under /proc report no useful size, so the text is gathered in chunks until a read gives
  // nothing. A read that fails midway keeps what came before it.
  for (std::size_t got; (got = std::fread(chunk, 1, sizeof(chunk), file)) > 0;) {
    text.append(chunk, got);
  }
  std::fclose(file);
  return text;
}

}  // namespace

std::string FromEnvironment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

std::vector<pid_t> WineProcessesRunning(const std::string& exeName) {
  const std::string prefix = "WINEPREFIX=" + FromEnvironment("WINEPREFIX");
  std::vector<pid_t> pids;
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string status = ReadWhole(entry.path() / "stat");
    // The program name stands in parentheses and may itself hold a ')', so the last one is taken.
    // The state letter follows after a space: "812 (a) b) Z 1" gives Z, a zombie, which has ended
    // and must not count as running.
    const std::size_t close = status.rfind(')');
    if (close == std::string::npos || status.compare(close + 2, 1, "Z") == 0) continue;
    const std::string command = ReadWhole(entry.path() / "cmdline");
    // Arguments end in NUL, and the length 2 keeps that NUL in the search set.
    const std::string program = command.substr(0, command.find_first_of(std::string(" \0", 2)));
    const std::size_t slash = program.find_last_of("\\/");
    if (program.substr(slash == std::string::npos ? 0 : slash + 1) != exeName) continue;
    const std::string environment = ReadWhole(entry.path() / "environ");
    // Entries are matched whole, between NULs, so a prefix /tmp/w does not match /tmp/w2. The
    // first entry has no NUL before it, hence the second test at position 0.
    if (environment.find(std::string("\0", 1) + prefix + std::string("\0", 1)) ==
            std::string::npos &&
        environment.compare(0, prefix.size() + 1, prefix + std::string("\0", 1)) != 0) {
      continue;
    }
    pids.push_back(static_cast<pid_t>(std::atol(name.c_str())));
  }
  return pids;
}

bool WaitUntilNoneRunning(const std::string& exeName, std::uint32_t timeoutMs) {
  const std::int64_t deadline = NowMs() + timeoutMs;
  // The scan comes before the deadline check, so a timeout of 0 still looks at least once.
  while (!WineProcessesRunning(exeName).empty()) {
    if (NowMs() > deadline) return false;
    SleepMs(50);
  }
  return true;
}

testsupport::ProgramResult Probe(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {FromEnvironment("VANTRIX_ROBUST_PROBE")};
  argv.insert(argv.end(), args.begin(), args.end());
  return testsupport::RelayFixture::RunUnderWine(argv, kStartMs * 3);
}

std::string ServerExeName() {
  return std::filesystem::path(testsupport::RelayFixture::WindowsServerPath()).filename().string();
}

testsupport::RelayConfig WindowsRelayConfig() {
  testsupport::RelayConfig config;
  config.windowsServer = true;
  return config;
}

bool WineSuiteReady() {
  const std::string probe = FromEnvironment("VANTRIX_ROBUST_PROBE");
  return !FromEnvironment("VANTRIX_WINE_RUN").empty() && !probe.empty() && fs::exists(probe) &&
         fs::exists(testsupport::RelayFixture::WindowsServerPath());
}

const char kWineStartState[] = "lock=1 spare=0 ready=1 request=0 flag=0\n";

::testing::AssertionResult KillWindowsServer(testsupport::RelayFixture& relay) {
  const std::string serverExe =
      fs::path(testsupport::RelayFixture::WindowsServerPath()).filename().string();
  const std::vector<pid_t> servers = WineProcessesRunning(serverExe);
  // With several running, the scan cannot tell which one belongs to the relay, so nothing is
  // killed.
  if (servers.size() != 1) {
    return ::testing::AssertionFailure() << servers.size() << " server.exe running";
  }
  kill(servers[0], SIGKILL);
  // The start.exe that the test started ends with it, and Wine lets go of
  // the server's handles and its port.
  relay.WaitForServerExit(kStartMs);
  if (!WaitUntilNoneRunning(serverExe, kStartMs)) {
    return ::testing::AssertionFailure() << "server.exe still runs";
  }
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult RestartWindowsServer(testsupport::Program& server) {
  // The new server belongs to the caller's Program, not to the relay fixture: its output and exit
  // are read there.
  if (!server.Start({FromEnvironment("VANTRIX_WINE_RUN"),
                     testsupport::RelayFixture::WindowsServerPath(), "-Pcom3"})) {
    return ::testing::AssertionFailure() << "server.exe did not start";
  }
  if (!server.WaitForOutput("Startup done.", kStartMs * 3)) {
    return ::testing::AssertionFailure() << server.Out() << server.Err();
  }
  const std::string state = Probe({"await"}).out;
  if (state != kWineStartState) return ::testing::AssertionFailure() << state;
  return ::testing::AssertionSuccess();
}

}  // namespace robusttest
