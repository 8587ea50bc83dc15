/*
 * Runs the emulator and the server as child processes and reads back what they wrote.
 * StartEmulator comes first, since it learns the pty path that the caller needs for the server's
 * arguments. Both start methods return only after the expected output has appeared or the wait has
 * failed. The destructor stops the server before the emulator it talks to, then removes the folder
 * with the frame log.
 */
#include "relay_run.h"

#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace clienttest {

const char kRequestHeading[] = "Content in Shared memory (before data \nis written to LCD buffer): \n";
const char kNotice[] =
    "Data in Shared memory will not be written to the LCD buffer \n"
    "because the data package is not correct!!! \n\n";

namespace {
constexpr std::uint32_t kStartTimeoutMs = 30000;  // a Wine start can be slow
}

RelayRun::RelayRun() {
  std::string pattern = (std::filesystem::temp_directory_path() / "client-relay-XXXXXX").string();
  // mkdtemp fills in the X's in place. If it fails, folder_ stays empty, StartEmulator refuses to
  // start and the destructor removes nothing.
  if (mkdtemp(&pattern[0]) != nullptr) folder_ = pattern;
}

RelayRun::~RelayRun() {
  if (server_.Running()) {
    server_.Signal(SIGKILL);
    server_.Wait(5000);
  }
  if (emulator_.Running()) {
    emulator_.Signal(SIGTERM);
    emulator_.Wait(5000);
  }
  if (!folder_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
}

bool RelayRun::StartEmulator() {
  if (folder_.empty()) return false;
  // Its standard input stays open until this run ends.
  if (!emulator_.Start({VANTRIX_EMULATOR_PATH, "--log", folder_ + "/frames.log"})) return false;
  if (!emulator_.WaitForOutput("\n", kStartTimeoutMs)) return false;
  // The first line the emulator prints is taken as the pty path, and only an absolute path is
  // accepted.
  slavePath_ = emulator_.Out().substr(0, emulator_.Out().find('\n'));
  return !slavePath_.empty() && slavePath_[0] == '/';
}

bool RelayRun::StartServer(const std::vector<std::string>& argv,
                           const std::vector<std::string>& environment) {
  if (!server_.Start(argv, environment)) return false;
  server_.CloseInput();
  serverStarted_ = true;
  return server_.WaitForOutput("\nStartup done.\n", kStartTimeoutMs);
}

testsupport::ProgramResult RelayRun::WaitServerEnd(std::uint32_t timeoutMs) {
  return server_.Wait(timeoutMs);
}

std::string RelayRun::FrameLog() const {
  std::ifstream log(folder_ + "/frames.log");
  std::stringstream text;
  text << log.rdbuf();
  return text.str();
}

std::vector<long> DumpAfter(const std::string& output, const std::string& heading, size_t from) {
  std::vector<long> numbers;
  const size_t at = output.find(heading, from);
  if (at == std::string::npos) return numbers;
  const size_t open = output.find('[', at + heading.size());
  const size_t close = output.find(']', open);
  if (open == std::string::npos || close == std::string::npos) return numbers;
  // For "[104, 101]" the items are "104" and " 101"; strtol skips the blank, so the result is 104
  // and 101.
  std::stringstream list(output.substr(open + 1, close - open - 1));
  std::string item;
  while (std::getline(list, item, ',')) numbers.push_back(std::strtol(item.c_str(), nullptr, 10));
  return numbers;
}

}  // namespace clienttest
