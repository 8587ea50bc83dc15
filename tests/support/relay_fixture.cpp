// Starting and stopping the emulator and the server on its terminal for a
// process-level test, natively or under Wine (see relay_fixture.h).
#include "relay_fixture.h"
#include "object_files.h"

#include "channel/conduit.h"
#include "platform/named_semaphores.h"
#include "platform/object_names.h"

#include <signal.h>
#include <sys/stat.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#ifndef VANTRIX_EMULATOR_PATH
#define VANTRIX_EMULATOR_PATH ""
#endif
#ifndef VANTRIX_SERVER_PATH
#define VANTRIX_SERVER_PATH ""
#endif
#ifndef VANTRIX_WIN32_SERVER_PATH
#define VANTRIX_WIN32_SERVER_PATH ""
#endif

namespace testsupport {
namespace {

// A variable that is set but empty counts as unset, so the fallback is used for both. The result
// is a copy and does not depend on later changes to the environment.
std::string FromEnvironment(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return (value && *value) ? value : fallback;
}

// The channel's five names: the block's, then its semaphores'.
std::vector<std::string> ChannelNames() {
  std::vector<std::string> names;
  // The letters run from kMappingLetter to kMappingLetter + 5: the block at offset 0, then
  // semaphore slot s at offset 1 + s, the same arithmetic as in ReadySignalPending.
  for (char letter = kMappingLetter; letter < kMappingLetter + 6; ++letter) {
    char name[kObjectNameSize];
    FormObjectName(kChannelKey, letter, name);
    names.push_back(name);
  }
  return names;
}

constexpr std::uint32_t kStopTimeoutMs = 10000;
// Longest time one collecting wait may take. AwaitPrograms spends it once per client and once for
// the server in each round, so three running clients make a round of up to about 120 ms.
constexpr std::uint32_t kCollectMs = 30;

// Program keeps the raw bytes of a Windows server, so the text searched for is converted instead:
// "\nStartup done.\n" becomes "\r\nStartup done.\r\n". The text must come with plain "\n" ends,
// since a "\r\n" in it would become "\r\r\n".
std::string WindowsLineEnds(const std::string& text) {
  std::string result;
  for (char c : text) {
    if (c == '\n') result += '\r';
    result += c;
  }
  return result;
}

}  // namespace

std::string RelayFixture::EmulatorPath() {
  return FromEnvironment("VANTRIX_EMULATOR", VANTRIX_EMULATOR_PATH);
}
std::string RelayFixture::ServerPath() {
  return FromEnvironment("VANTRIX_SERVER", VANTRIX_SERVER_PATH);
}
std::string RelayFixture::WindowsServerPath() {
  return FromEnvironment("VANTRIX_WIN32_SERVER", VANTRIX_WIN32_SERVER_PATH);
}

// Drops a '\r' only when '\n' follows at once; a lone one stays, also at the very end. ServerOut
// and ServerErr convert the whole output anew on each call, so a pair split between two reads is
// still joined once its '\n' has arrived.
std::string RelayFixture::UnixLineEnds(const std::string& text) {
  std::string result;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    result += text[i];
  }
  return result;
}

std::string RelayFixture::WinePortLink(const std::string& port) {
  const char* prefix = std::getenv("WINEPREFIX");
  if (!prefix || !*prefix) return "";
  std::string name = port;
  // The cast to unsigned char is needed because tolower is undefined for negative values other
  // than EOF.
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return std::string(prefix) + "/dosdevices/" + name;
}

ProgramResult RelayFixture::RunUnderWine(const std::vector<std::string>& argv,
                                         std::uint32_t timeoutMs) {
  std::vector<std::string> command = {FromEnvironment("VANTRIX_WINE_RUN", "")};
  if (command[0].empty()) {
    // The exit code stays at its default of -1, as for a program that had to be killed; timedOut
    // stays false and err gives the reason.
    ProgramResult failed;
    failed.err = "VANTRIX_WINE_RUN is not set";
    return failed;
  }
  command.insert(command.end(), argv.begin(), argv.end());
  ProgramResult result = RunProgram(command, timeoutMs);
  result.out = UnixLineEnds(result.out);
  result.err = UnixLineEnds(result.err);
  return result;
}

RelayFixture::RelayFixture(RelayConfig config) : config_(std::move(config)) {}

RelayFixture::~RelayFixture() { Stop(); }

// The order matters: the server is given the terminal path that the emulator prints.
bool RelayFixture::Start() { return StartEmulator() && StartServer(); }

bool RelayFixture::StartEmulator() {
  if (emulatorStarted_) return true;
  if (directory_.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/vantrix-relay-XXXXXX";
    // mkdtemp writes the chosen name over the X's, so it needs a buffer it may change. directory_
    // is set only after it succeeds, so Stop never deletes a directory that was not made here.
    if (!mkdtemp(&pattern[0])) {
      error_ = "mkdtemp failed";
      return false;
    }
    directory_ = pattern;
  }
  // Must be set before EmulatorArgv is called, which adds --link only when this is not empty. A
  // Windows server gets its COM link in StartServer instead.
  if (config_.throughLink && !config_.windowsServer) nativeLink_ = directory_ + "/port";
  const std::vector<std::string> argv = EmulatorArgv();
  if (!emulator_.Start(argv, {}, Scheduling::Timed)) {
    error_ = "cannot start " + argv[0];
    return false;
  }
  // Set before the terminal path is read, so that Stop also ends an emulator that started but
  // printed nothing.
  emulatorStarted_ = true;
  return ReadTerminalPath(emulator_);
}

// Used for the first start and for BringEmulatorBack, so a replacement emulator gets the same log
// file and the same link path.
std::vector<std::string> RelayFixture::EmulatorArgv() const {
  std::vector<std::string> argv = {EmulatorPath(), "--log", directory_ + "/frames.log"};
  if (!nativeLink_.empty()) argv.insert(argv.end(), {"--link", nativeLink_});
  argv.insert(argv.end(), config_.emulatorOptions.begin(), config_.emulatorOptions.end());
  return argv;
}

bool RelayFixture::ReadTerminalPath(Program& emulator) {
  // Waiting for the line end ensures that the path is complete and not the first part of a partial
  // read.
  if (!emulator.WaitForOutput("\n", config_.startTimeoutMs)) {
    error_ = "the emulator printed no terminal path; stderr: " + emulator.Err();
    return false;
  }
  terminal_ = emulator.Out().substr(0, emulator.Out().find('\n'));
  return true;
}

std::string RelayFixture::ServerPortPath() const {
  return nativeLink_.empty() ? terminal_ : nativeLink_;
}

void RelayFixture::LoseEmulator() {
  // Emulator() is the replacement once there is one, so the device can be lost and brought back
  // repeatedly.
  Program& emulator = Emulator();
  emulator.Signal(SIGKILL);
  emulator.Wait(kStopTimeoutMs);
  std::error_code ignored;
  // SIGKILL leaves the emulator no chance to remove its own link, so it is done here, after the
  // process has ended. A link that is already gone is no error.
  for (const std::string& link : {nativeLink_, portLink_}) {
    if (!link.empty()) std::filesystem::remove(link, ignored);
  }
}

bool RelayFixture::BringEmulatorBack() {
  // Assigning here destroys an earlier replacement, whose destructor kills it if it still runs.
  emulatorAgain_ = std::make_unique<Program>();
  // A device that comes back comes back reset, its line far from what the
  // server set: the server must set it again.
  std::vector<std::string> argv = EmulatorArgv();
  if (std::find(argv.begin(), argv.end(), "--foreign-line") == argv.end()) {
    argv.push_back("--foreign-line");
  }
  if (!emulatorAgain_->Start(argv, {}, Scheduling::Timed)) {
    error_ = "cannot start " + argv[0];
    return false;
  }
  if (!ReadTerminalPath(*emulatorAgain_)) return false;
  // The new emulator may get another /dev/pts number, so the COM link has to point to the new
  // terminal_. The old link goes first because create_symlink fails on an existing name.
  if (!portLink_.empty()) {
    std::error_code failed;
    std::filesystem::remove(portLink_, failed);
    std::filesystem::create_symlink(terminal_, portLink_, failed);
    if (failed) {
      error_ = "cannot link " + portLink_ + ": " + failed.message();
      return false;
    }
  }
  return true;
}

bool RelayFixture::StartServer() {
  if (serverStarted_) return true;
  if (!emulatorStarted_ && !StartEmulator()) return false;
  std::vector<std::string> argv;
  if (config_.windowsServer) {
    portLink_ = WinePortLink(config_.windowsPort);
    const std::string wineRun = FromEnvironment("VANTRIX_WINE_RUN", "");
    if (portLink_.empty() || wineRun.empty()) {
      error_ = "WINEPREFIX and VANTRIX_WINE_RUN are needed for the Windows server";
      return false;
    }
    std::error_code ignored;
    std::filesystem::remove(portLink_, ignored);
    std::filesystem::create_symlink(terminal_, portLink_, ignored);
    // create_symlink clears the code when it succeeds, so this tests the linking alone, not the
    // removal before it.
    if (ignored) {
      error_ = "cannot link " + portLink_ + ": " + ignored.message();
      return false;
    }
    argv = {wineRun, WindowsServerPath(), "-P" + config_.windowsPort};
  } else {
    // With a prefix, argv[0] is the prefix command, so Signal, Running and the exit code concern
    // the process started from that command.
    argv = config_.serverPrefix;
    argv.push_back(ServerPath());
    argv.push_back("-P=" + ServerPortPath());
  }
  argv.insert(argv.end(), config_.serverOptions.begin(), config_.serverOptions.end());
  if (!server_.Start(argv, {}, config_.serverScheduling)) {
    error_ = "cannot start " + argv[0];
    return false;
  }
  // Set before the waits below, so that Stop kills a server that started but never became ready.
  serverStarted_ = true;
  if (!WaitForServerOutput("\nStartup done.\n", config_.startTimeoutMs)) {
    error_ = "the server did not start; stdout: " + ServerOut() + " stderr: " + ServerErr();
    return false;
  }
  // The server prints "Startup done." before it gives its first ready
  // signal: a post made at once could find none. (Wine's objects are out of
  // the harness's reach; its posters start slowly enough.)
  if (!config_.windowsServer && !AwaitReadySignal(config_.startTimeoutMs)) {
    error_ = "the server gave no ready signal; stdout: " + ServerOut() + " stderr: " + ServerErr();
    return false;
  }
  return true;
}

// Takes the semaphore without waiting and, if that worked, releases it again; without the release
// a client would miss the signal. Event 1, for example, is slot 3 and has the letter
// kMappingLetter + 4. A semaphore that cannot be opened counts as not pending.
bool RelayFixture::ReadySignalPending() {
  char name[kObjectNameSize];
  // Semaphore slot s has the letter after the mapping's plus s; event i is slot i + 2.
  const int slot = ServerReadyEvent + 2;
  FormObjectName(kChannelKey, static_cast<char>(kMappingLetter + 1 + slot), name);
  platform::ObjectHandle ready = nullptr;
  if (platform::OpenNamedSemaphore(name, &ready) != platform::ObjectResult::Ok) return false;
  const bool pending = platform::WaitNamedSemaphore(ready, 0) == platform::ObjectResult::Ok;
  if (pending) platform::ReleaseNamedSemaphore(ready);
  platform::CloseNamedSemaphore(ready);
  return pending;
}

std::string RelayFixture::ChannelNamesLeft() {
  std::string left;
  for (const std::string& name : ChannelNames()) {
    struct stat info;
    if (stat(testsupport::ObjectFile(name).c_str(), &info) == 0) left += name + " ";
  }
  return left;
}

void RelayFixture::RetireChannelNames() {
  for (const std::string& name : ChannelNames()) platform::RetireObjectName(name.c_str());
}

bool RelayFixture::AwaitReadySignal(std::uint32_t timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < deadline) {
    if (ReadySignalPending()) return true;
    // A server that has ended will give no signal, so this returns early instead of using up the
    // timeout.
    if (!server_.Running()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

// Program collects output only while it waits: wait briefly for a text that
// never comes, to take in what is in the pipes by now.
void RelayFixture::CollectServerOutput() {
  // The text is one NUL byte, built by length: the literal "\0" would make an empty string, which
  // is found at once.
  if (serverStarted_ && !serverEnded_) server_.WaitForOutput(std::string(1, '\0'), kCollectMs);
}

std::string RelayFixture::ServerOut() {
  if (serverEnded_) return serverResult_.out;
  CollectServerOutput();
  return UnixLineEnds(server_.Out());
}

std::string RelayFixture::ServerErr() {
  if (serverEnded_) return serverResult_.err;
  CollectServerOutput();
  return UnixLineEnds(server_.Err());
}

bool RelayFixture::WaitForServerOutput(const std::string& text, std::uint32_t timeoutMs,
                                       bool fromErr) {
  if (!serverStarted_) return false;
  // After the end no more output can come, so the final result is searched at once. It already has
  // "\n" ends, so the text needs no conversion.
  if (serverEnded_) {
    return (fromErr ? serverResult_.err : serverResult_.out).find(text) != std::string::npos;
  }
  return server_.WaitForOutput(config_.windowsServer ? WindowsLineEnds(text) : text, timeoutMs,
                               fromErr);
}

// Only the first call waits; later ones return the stored result whatever their timeout. Setting
// serverEnded_ makes the output methods read serverResult_ from then on. A server that was never
// started gives a default result with exit code -1.
ProgramResult RelayFixture::WaitForServerExit(std::uint32_t timeoutMs) {
  if (!serverStarted_) return ProgramResult{};
  if (!serverEnded_) {
    serverResult_ = server_.Wait(timeoutMs);
    serverResult_.out = UnixLineEnds(serverResult_.out);
    serverResult_.err = UnixLineEnds(serverResult_.err);
    serverEnded_ = true;
  }
  return serverResult_;
}

std::vector<ProgramResult> RelayFixture::AwaitPrograms(const std::vector<Program*>& programs,
                                                       std::uint32_t timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    bool running = false;
    for (Program* program : programs) {
      // This empties the client's own pipes too, so a client with much output is not blocked on a
      // full one.
      program->WaitForOutput(std::string(1, '\0'), kCollectMs);
      running = running || program->Running();
    }
    if (!running || std::chrono::steady_clock::now() > deadline) break;
    CollectServerOutput();
  }
  std::vector<ProgramResult> results;
  // Results are in the order of `programs`. A program still running after the deadline gets up to
  // kStopTimeoutMs more before Wait kills it, one program after the other.
  for (Program* program : programs) results.push_back(program->Wait(kStopTimeoutMs));
  return results;
}

bool RelayFixture::ServerRunning() { return serverStarted_ && !serverEnded_ && server_.Running(); }

// Reads the whole log anew on each call. Each line holds one frame as decimal numbers, so "10 20
// 30" gives {10, 20, 30}. After Stop the directory is gone and the result is empty, so frames must
// be read before it.
std::vector<std::vector<int>> RelayFixture::Frames() const {
  std::vector<std::vector<int>> frames;
  if (directory_.empty()) return frames;
  std::ifstream log(directory_ + "/frames.log");
  std::string line;
  while (std::getline(log, line)) {
    std::istringstream bytes(line);
    std::vector<int> frame;
    int byte = 0;
    while (bytes >> byte) frame.push_back(byte);
    frames.push_back(frame);
  }
  return frames;
}

bool RelayFixture::WaitForFrames(std::size_t count, std::uint32_t timeoutMs) const {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    // Checked before the deadline, so even a timeout of 0 looks at the log once.
    if (Frames().size() >= count) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// The server goes first, then the emulator, then the links and files they use. serverEnded_ stays
// set, so the server's output and exit result can still be read afterwards.
void RelayFixture::Stop() {
  if (serverStarted_ && !serverEnded_) {
    server_.Signal(SIGKILL);
    WaitForServerExit(kStopTimeoutMs);
  }
  // A native server killed (by the test or just now) left its names, which
  // no client opens while nobody serves them; they go, so that a later
  // test's no-channel-left checks start from none.
  const bool killed = serverResult_.exitCode > 128 || serverResult_.exitCode < 0;
  if (serverStarted_ && !config_.windowsServer && killed) RetireChannelNames();
  if (emulatorStarted_) {
    // The second pointer is null unless BringEmulatorBack was called.
    for (Program* emulator : {&emulator_, emulatorAgain_.get()}) {
      if (!emulator) continue;
      emulator->CloseInput();
      emulator->Signal(SIGTERM);
      emulator->Wait(kStopTimeoutMs);
    }
    emulatorAgain_.reset();
    emulatorStarted_ = false;
  }
  nativeLink_.clear();
  if (!portLink_.empty()) {
    std::error_code ignored;
    // Removes the COM link only if it still points to this fixture's terminal; one that now leads
    // elsewhere stays.
    if (std::filesystem::read_symlink(portLink_, ignored) == terminal_) {
      std::filesystem::remove(portLink_, ignored);
    }
    portLink_.clear();
  }
  // Comes after the emulator has ended, since it keeps its log here. This also removes a native
  // link, which lies in the same directory.
  if (!directory_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
    directory_.clear();
  }
}

}  // namespace testsupport
