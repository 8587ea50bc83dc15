// The interactive bash in a tmux pane: started, typed into, read back and
// ended (see interactive_shell.h).
#include "interactive_shell.h"

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "program.h"

namespace testsupport {
namespace {

// The prompt is only a mark: RS, the line's status, US. Neither character
// is ever typed, so the mark cannot come from an echoed line.
constexpr char kMarkStart = '\036';
constexpr char kMarkEnd = '\037';
constexpr std::uint32_t kStartTimeoutMs = 20000;

// The programs are started without a PATH search.
std::string OnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::istringstream directories(path ? path : "/usr/bin:/bin");
  std::string directory;
  while (std::getline(directories, directory, ':')) {
    const std::string candidate = directory + "/" + name;
    if (!directory.empty() && access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return name;
}

bool UnshareWorks() {
  static const bool works =
      RunProgram({OnPath("unshare"), "--mount", "--propagation", "private", "true"}, 10000)
          .exitCode == 0;
  return works;
}

// A private /tmp would hide a working directory that lies under /tmp (a
// checkout there, say): then the shell shares the machine's /tmp.
bool UnderTmp(const std::string& directory) {
  std::error_code error;
  const std::string real = std::filesystem::canonical(directory, error).string();
  return error || real == "/tmp" || real.rfind("/tmp/", 0) == 0;
}

// Finds the first complete mark at or after `from`; its status and where
// it starts.
bool FindMark(const std::string& text, std::size_t from, int* status, std::size_t* at) {
  for (;;) {
    const std::size_t start = text.find(kMarkStart, from);
    if (start == std::string::npos) return false;
    const std::size_t end = text.find(kMarkEnd, start);
    if (end == std::string::npos) return false;
    const std::string digits = text.substr(start + 1, end - start - 1);
    if (!digits.empty() && digits.find_first_not_of("0123456789") == std::string::npos) {
      *status = std::stoi(digits);
      *at = start;
      return true;
    }
    from = end + 1;
  }
}

}  // namespace

InteractiveShell::~InteractiveShell() { Stop(); }

bool InteractiveShell::Tmux(const std::vector<std::string>& arguments, std::string* out) {
  std::vector<std::string> argv = {OnPath("tmux"), "-S", socket_};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  const ProgramResult result = RunProgram(argv, 20000);
  if (out) *out = result.out;
  if (result.exitCode != 0) {
    error_ = "tmux " + (arguments.empty() ? std::string() : arguments[0]) +
             " failed: " + result.err;
    return false;
  }
  return true;
}

bool InteractiveShell::Start(const ShellConfig& config) {
  if (started_) return false;
  // The socket and the log live beside the working directory, never in a
  // private /tmp that only the shell sees.
  const std::string base = config.directory + "/.shell-XXXXXX";
  std::string pattern = base;
  if (!mkdtemp(&pattern[0])) {
    error_ = "mkdtemp failed in " + config.directory;
    return false;
  }
  directory_ = pattern;
  socket_ = directory_ + "/tmux.socket";
  log_ = directory_ + "/terminal.log";
  std::ofstream(log_).close();

  std::vector<std::string> shell = {OnPath("env"), "PS1=", "PS2=",
                                    std::string("PROMPT_COMMAND=printf '\\036%d\\037' $?"),
                                    "HISTFILE=/dev/null", "TERM=screen"};
  shell.insert(shell.end(), config.environment.begin(), config.environment.end());
  for (const char* word : {"bash", "--norc", "--noprofile", "--noediting", "-i"}) {
    shell.push_back(word);
  }

  std::vector<std::string> argv;
  if (config.privateTmp && UnshareWorks() && !UnderTmp(config.directory)) {
    // A kept entry is bound aside (beside the log, outside /tmp) before the
    // empty /tmp goes over the machine's, then moved into it.
    std::string kept;
    for (const std::string& name : config.keptInTmp) kept += (kept.empty() ? "" : " ") + name;
    argv = {OnPath("unshare"), "--mount", "--propagation", "private", "sh", "-c",
            "stage=$1 kept=$2; shift 2\n"
            "for name in $kept; do\n"
            "  if [ -d \"/tmp/$name\" ]; then\n"
            "    mkdir -p \"$stage/$name\" && mount --bind \"/tmp/$name\" \"$stage/$name\" || exit 1\n"
            "  fi\n"
            "done\n"
            "mount -t tmpfs -o mode=1777 tmpfs /tmp || exit 1\n"
            "for name in $kept; do\n"
            "  if [ -d \"$stage/$name\" ]; then\n"
            "    mkdir \"/tmp/$name\" && mount --move \"$stage/$name\" \"/tmp/$name\" || exit 1\n"
            "  fi\n"
            "done\n"
            "exec \"$@\"",
            "private-tmp", directory_ + "/kept-tmp", kept};
  }
  // A session of fixed size, far wider than any line typed, so that nothing
  // the shell echoes is wrapped; no user configuration is read.
  for (const std::string& word :
       {OnPath("tmux"), std::string("-S"), socket_, std::string("-f"),
        std::string("/dev/null"), std::string("new-session"), std::string("-d"),
        std::string("-x"), std::string("400"), std::string("-y"), std::string("50"),
        std::string("-c"), config.directory}) {
    argv.push_back(word);
  }
  argv.insert(argv.end(), shell.begin(), shell.end());
  const ProgramResult created = RunProgram(argv, kStartTimeoutMs);
  if (created.exitCode != 0) {
    error_ = "tmux new-session failed: " + created.out + created.err;
    return false;
  }
  started_ = true;
  if (!Tmux({"pipe-pane", "-o", "cat >> '" + log_ + "'"})) return false;
  // The first prompt may have come before the pipe: a line of our own shows
  // that the shell reads and the log records.
  const ShellCommand ready = Run("true", kStartTimeoutMs);
  if (!ready.finished) {
    error_ = "the shell showed no prompt; terminal: " + Output();
    return false;
  }
  return true;
}

bool InteractiveShell::Type(const std::string& line) {
  // The line and its Enter (a carriage return, as the key sends) go in one
  // write, so that output of a program that is still running can never land
  // between a typed line and its end. (Ending in '\r', the argument has no
  // trailing ';' for tmux to take for the end of its command.)
  return started_ && Tmux({"send-keys", "-l", "--", line + "\r"});
}

bool InteractiveShell::Press(const std::string& key) {
  return started_ && Tmux({"send-keys", key});
}

std::string InteractiveShell::RawOutput() const {
  std::ifstream log(log_, std::ios::binary);
  std::ostringstream text;
  text << log.rdbuf();
  return text.str();
}

std::string InteractiveShell::Output() const {
  std::string text;
  for (char c : RawOutput()) {
    if (c != '\r') text += c;
  }
  return text;
}

bool InteractiveShell::WaitForText(const std::string& text, std::size_t from,
                                   std::uint32_t timeoutMs) const {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    const std::string shown = Output();
    if (shown.size() > from && shown.find(text, from) != std::string::npos) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

ShellCommand InteractiveShell::WaitForPrompt(std::size_t from, std::uint32_t timeoutMs) const {
  ShellCommand command;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    const std::string shown = Output();
    std::size_t at = 0;
    if (shown.size() > from && FindMark(shown, from, &command.status, &at)) {
      command.finished = true;
      command.output = shown.substr(from, at - from);
      return command;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      command.output = shown.size() > from ? shown.substr(from) : std::string();
      return command;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

ShellCommand InteractiveShell::Run(const std::string& line, std::uint32_t timeoutMs) {
  const std::size_t from = Output().size();
  if (!Type(line)) return ShellCommand{};
  ShellCommand command = WaitForPrompt(from, timeoutMs);
  // The terminal echoes what was typed: that is not the command's output.
  const std::size_t echo = command.output.find(line + "\n");
  if (echo != std::string::npos) command.output.erase(echo, line.size() + 1);
  return command;
}

int InteractiveShell::ShellPid() {
  std::string pid;
  if (!started_ || !Tmux({"display-message", "-p", "#{pane_pid}"}, &pid)) return -1;
  return std::atoi(pid.c_str());
}

void InteractiveShell::Stop() {
  if (started_) {
    Tmux({"kill-server"});
    started_ = false;
  }
  if (!directory_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
    directory_.clear();
  }
}

}  // namespace testsupport
