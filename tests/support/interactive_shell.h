// An interactive bash on a real pseudo-terminal (a tmux pane), for tests of
// what a user meets when typing commands: job control, background jobs that
// share the terminal, Ctrl-C. Lines are typed as keys; the test reads back
// everything the terminal showed. POSIX only; needs tmux.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

struct ShellConfig {
  // The shell's working directory.
  std::string directory;
  // Extra "NAME=value" entries for the shell's environment.
  std::vector<std::string> environment;
  // The shell and everything it starts get a /tmp of their own (where mount
  // namespaces are allowed), so that fixed names such as /tmp/lcd cannot
  // meet another run's; not when the working directory itself lies under /tmp.
  bool privateTmp = false;
  // Entries of the machine's /tmp that stay visible in the private one (the
  // folder of a running Wine server, say, which programs of the shell must
  // reach rather than start a second server on the same prefix).
  std::vector<std::string> keptInTmp;
};

struct ShellCommand {
  bool finished = false;  // the prompt came back
  int status = -1;        // $? of the line
  std::string output;     // what the terminal showed after the typed line, "\n" line ends
};

class InteractiveShell {
 public:
  InteractiveShell() = default;
  InteractiveShell(const InteractiveShell&) = delete;
  InteractiveShell& operator=(const InteractiveShell&) = delete;
  ~InteractiveShell();  // Stop()

  // Starts tmux on a socket of its own with bash -i in its one pane; true
  // once the shell's first prompt showed. On false, Error() says why.
  bool Start(const ShellConfig& config);
  const std::string& Error() const { return error_; }

  // Types `line` and Enter.
  bool Type(const std::string& line);
  // Presses a key by its tmux name ("C-c", "C-d").
  bool Press(const std::string& key);
  // Types `line` and waits for the prompt that follows it.
  ShellCommand Run(const std::string& line, std::uint32_t timeoutMs);

  // Everything the terminal showed so far, "\n" line ends, the prompt's
  // marks removed. Offsets into it stay valid as it grows.
  std::string Output() const;
  // Waits until `text` shows in Output() at or after `from`.
  bool WaitForText(const std::string& text, std::size_t from, std::uint32_t timeoutMs) const;
  // Waits until the prompt comes back after output offset `from`; the
  // status of the line it ends.
  ShellCommand WaitForPrompt(std::size_t from, std::uint32_t timeoutMs) const;

  // The shell's process id (its jobs are its children), or -1.
  int ShellPid();

  // Ends tmux: the shell gets SIGHUP and passes it on to its jobs.
  void Stop();

 private:
  bool Tmux(const std::vector<std::string>& arguments, std::string* out = nullptr);
  std::string RawOutput() const;

  std::string directory_;
  std::string socket_;
  std::string log_;
  std::string error_;
  bool started_ = false;
};

}  // namespace testsupport
