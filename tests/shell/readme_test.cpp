// The README as a user types it: every command block it marks as typed is
// run, in README order, in one interactive bash on a real terminal (tmux),
// with the emulator standing in for the hardware; then those of the
// reference beside it, docs/*.md, file by file in the order of their names,
// in the same shell.
//
// How README.md and docs/*.md mark their blocks (``` fences; the info string decides):
//
//   ```console   Shell lines a user types. A line that starts with "$ " is a
//                command: the text after "$ " is typed at the prompt as it
//                stands. The lines under a command, up to the next "$ "
//                line, are output the README shows for it: each must appear
//                as a whole line, in that order, among what the terminal
//                showed from that command on ("..." inside a line stands for
//                any text; a line of only "..." and blank lines are skipped),
//                and the next line is typed once they did (or failed to in
//                time), as a user reads them before typing on; after the
//                shown lines of a background job, also once the job has
//                settled (its processes asleep a while: a server gives its
//                ready signal just after "Startup done.").
//                A command with no shown output must exit 0; one with shown
//                output is judged by it. After a command that ends in "&"
//                (a background job) the next line is typed once the job has
//                printed something, at most 5 s later, as a user reads the
//                job's first line before typing on.
//   ```octave    Octave code a user types at the Octave prompt: typed into a
//                fresh octave-cli started in that shell in the top directory
//                with build/release/matlab on its path, then "exit". No line
//                may raise an error. When no server runs at that moment, an
//                emulator and a server on it are started first (as the
//                emulator section shows) and stopped afterwards.
//   ```output    Right after an octave block: the output the README shows
//                for it, matched as under a console command against what
//                Octave printed (kept apart from the terminal, where a
//                server's console lines may come between its own).
//   ```text and every other info string, and indented blocks: shown, not
//                run. They are the lines that cannot run here: the build
//                lines (cmake, scripts/build, scripts/demo, scripts/test,
//                scripts/fuzz; minutes each, and the test runs inside such a
//                build), the Windows programs and a server on a real serial
//                port (no hardware), synopses with placeholders such as
//                <message>, and output, layout and tables.
//
// The shell runs in a scratch directory, also its $HOME, where build/release
// and build/native are this build tree and build/win32 and build/win64 the
// Windows trees beside it, so the README's paths (build/release/server/server,
// build/win32/server/server.exe, ...) name the programs under test. /tmp is
// the shell's own (where mount namespaces are allowed) but for Wine's folder
// of servers. $HOME/.wine-vantrix is the suites' Wine prefix, as for a user
// who made it before, served by the suites' one wineserver.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "channel/conduit.h"
#include "interactive_shell.h"
#include "readme_blocks.h"
#include "settled_jobs.h"
#include "relay_fixture.h"
#include "shell_session.h"

#ifndef VANTRIX_README_PATH
#define VANTRIX_README_PATH ""
#endif
#ifndef VANTRIX_DOCS_PATH
#define VANTRIX_DOCS_PATH ""
#endif
#ifndef VANTRIX_BUILD_TREE
#define VANTRIX_BUILD_TREE ""
#endif
#ifndef VANTRIX_WIN32_BUILD_TREE
#define VANTRIX_WIN32_BUILD_TREE ""
#define VANTRIX_WIN64_BUILD_TREE ""
#endif
#ifndef VANTRIX_WINE_PREFIX
#define VANTRIX_WINE_PREFIX ""
#endif

namespace {

using readme::Block;
using readme::BlockKind;
using readme::ConsoleStep;
using testsupport::ShellCommand;

constexpr std::uint32_t kCommandMs = 120000;
constexpr std::uint32_t kJobFirstLineMs = 5000;
// Only a deadline for what a loaded machine may take to show what the README
// shows; the wait ends as soon as it is there.
constexpr std::uint32_t kShownMs = 30000;
// A background job's console message may land, a character at a time,
// before the lines of the command typed meanwhile: the longest of them.
constexpr std::size_t kStrayFromJobs = sizeof("Shutdown requested.");
// How long a job's processes must sleep at a stretch to count as settled:
// far below a server's idle look (0.5 s), far above a wait's round trip.
constexpr std::uint32_t kSettledMs = 150;

std::string ReadFile(const std::string& path) {
  std::ifstream file(path);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// The terminal's text without the prompt's marks (RS, status, US).
std::string WithoutMarks(const std::string& text) {
  std::string result;
  bool inMark = false;
  for (char c : text) {
    if (c == '\036') inMark = true;
    if (!inMark) result += c;
    if (c == '\037') inMark = false;
  }
  return result;
}

// README.md, then docs/*.md by name: the order a reader follows its links.
std::vector<std::string> DocumentPaths() {
  std::vector<std::string> docs;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(VANTRIX_DOCS_PATH, error)) {
    if (entry.path().extension() == ".md") docs.push_back(entry.path().string());
  }
  std::sort(docs.begin(), docs.end());
  docs.insert(docs.begin(), VANTRIX_README_PATH);
  return docs;
}

// Whether a server serves the channel. One that was asked to shut down (a
// block's `client -X`, whose own "Clean exit." may come before the
// server's) still holds it for its last half second: it is waited out, as
// a user starts the next server once the last one has said its last line.
bool ServerRuns() {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kShownMs);
  for (;;) {
    ComConduit probe;
    if (!probe.StartClient(kChannelKey)) return false;
    std::uint8_t flag = 0;
    const bool shuttingDown = probe.GetShutdownFlag(&flag) && flag != 0;
    probe.Shutdown();
    if (!shuttingDown || std::chrono::steady_clock::now() > deadline) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Where Wine looks for the prefix's server, under /tmp: /tmp/.wine-<uid>,
// or (Debian's Wine) the folder that the prefix's file "wineserver" names.
std::vector<std::string> WineServerFolders() {
  std::vector<std::string> names = {".wine-" + std::to_string(getuid())};
  std::string named = ReadFile(std::string(VANTRIX_WINE_PREFIX) + "/wineserver");
  while (!named.empty() && std::isspace(static_cast<unsigned char>(named.back()))) named.pop_back();
  if (!named.empty() && named.find_first_of("/ \t\n") == std::string::npos) names.push_back(named);
  return names;
}

class ReadmeExamples : public ShellTest {
 protected:
  // The file being run, as failures name it ("README.md line 150").
  std::string file_ = "README.md";

  std::string Where(const Block& block) const {
    return file_ + " line " + std::to_string(block.line);
  }

  // build/release is this build tree.
  void Prepare(testsupport::ShellConfig& config) override {
    std::filesystem::create_directories(directory_ + "/build");
    std::filesystem::create_directory_symlink(VANTRIX_BUILD_TREE, directory_ + "/build/release");
    std::filesystem::create_directory_symlink(VANTRIX_BUILD_TREE, directory_ + "/build/native");
    std::filesystem::create_directory_symlink(VANTRIX_WIN32_BUILD_TREE, directory_ + "/build/win32");
    std::filesystem::create_directory_symlink(VANTRIX_WIN64_BUILD_TREE, directory_ + "/build/win64");
    if (std::filesystem::is_directory(VANTRIX_WINE_PREFIX)) {
      std::filesystem::create_directory_symlink(VANTRIX_WINE_PREFIX, directory_ + "/.wine-vantrix");
    }
    config.environment = {"HOME=" + directory_};
    config.privateTmp = true;
    // The Wine block reaches the suites' own wineserver, as every Wine suite
    // does, rather than start a second one on the same prefix beside it.
    config.keptInTmp = WineServerFolders();
  }

  // Types a line; after a background job, waits for its first output.
  ShellCommand Step(const std::string& command) {
    ShellCommand result = shell_.Run(command, kCommandMs);
    if (result.finished && TrimmedEndsWith(command, "&")) {
      shell_.WaitForText("\n", shell_.Output().size(), kJobFirstLineMs);
    }
    return result;
  }

  static bool TrimmedEndsWith(std::string text, const std::string& end) {
    const std::size_t comment = text.find(" #");
    if (comment != std::string::npos) text.erase(comment);
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
  }

  // Background jobs may still be printing what the README shows: waits for
  // it a while before judging.
  void ExpectShown(const std::string& where, std::size_t from,
                   const std::vector<std::string>& shown) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kShownMs);
    std::string output;
    std::string missing;
    for (;;) {
      output = WithoutMarks(shell_.Output().substr(from));
      if (readme::ShowsInOrder(output, shown, missing, kStrayFromJobs)) return;
      if (std::chrono::steady_clock::now() > deadline) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ADD_FAILURE() << where << ": \"" << missing << "\" not shown; the terminal showed:\n"
                  << output;
  }

  void RunConsole(const Block& block) {
    std::vector<ConsoleStep> steps;
    std::string error;
    ASSERT_TRUE(readme::ConsoleSteps(block, steps, error)) << Where(block) << ": "
                                                           << error;
    for (const ConsoleStep& step : steps) {
      const std::size_t start = shell_.Output().size();
      const std::set<int> jobsBefore = readme::ChildrenOf(shell_.ShellPid());
      const ShellCommand result = Step(step.command);
      ASSERT_TRUE(result.finished) << Where(block) << ": \"" << step.command
                                   << "\" did not end; terminal:\n" << WithoutMarks(result.output);
      if (step.shown.empty()) {
        EXPECT_EQ(result.status, 0) << Where(block) << ": \"" << step.command
                                    << "\"\n" << WithoutMarks(result.output);
      } else {
        // Read before the next line is typed, as a user waits for "Startup
        // done." before starting a client.
        ExpectShown(Where(block) + ", \"" + step.command + "\"",
                    start, step.shown);
      }
      // A job whose lines the README shows (a server) is read as settled
      // too; one that shows none (the emulator, which looks at its link
      // now and then) is not.
      if (!step.shown.empty() && TrimmedEndsWith(step.command, "&")) {
        AwaitJobSettled(Where(block) + ", \"" + step.command + "\"", jobsBefore);
      }
    }
  }

  // The processes the step started (the shell's children that were not
  // there before it) asleep, before the next line is typed.
  void AwaitJobSettled(const std::string& where, const std::set<int>& jobsBefore) {
    std::set<int> job;
    for (int pid : readme::ChildrenOf(shell_.ShellPid())) {
      if (jobsBefore.count(pid) == 0) job.insert(pid);
    }
    EXPECT_TRUE(readme::AwaitSettled(job, kSettledMs, kShownMs))
        << where << ": the job never settled after its lines";
  }

  void RunOctave(const Block& block, const Block* output) {
    const bool startServer = !ServerRuns();
    if (startServer) {
      // The emulator section's own lines, on a link of the test's own.
      ASSERT_EQ(Step("build/release/emulator/emulator --link $HOME/octave-lcd &").status, 0);
      ASSERT_EQ(Step("octave_emulator=$!").status, 0);
      const std::size_t from = shell_.Output().size();
      const std::set<int> jobsBefore = readme::ChildrenOf(shell_.ShellPid());
      ASSERT_EQ(Step("build/release/server/server -P=$HOME/octave-lcd &").status, 0);
      ASSERT_TRUE(shell_.WaitForText("Startup done.", from, kCommandMs)) << shell_.Output();
      AwaitJobSettled("the Octave block's server", jobsBefore);
      ASSERT_EQ(Step("octave_server=$!").status, 0);
      ASSERT_TRUE(ServerRuns());
    }
    const std::size_t from = shell_.Output().size();
    // No prompts, so that output lines stand as Octave prints them. What
    // Octave prints goes to a file of its own: a server started in this
    // shell prints its console lines on the same terminal at any moment,
    // inside one of Octave's lines too, and the answer is read as Octave
    // wrote it whatever came between.
    const std::string printed =
        "octave-" + file_ + "-" + std::to_string(block.line) + ".out";
    ASSERT_TRUE(shell_.Type("octave-cli -q --norc --no-line-editing --no-history --interactive "
                            "--path build/release/matlab --persist --eval \"PS1(''); PS2(''); more off;\" >" +
                            printed + " 2>&1"));
    for (const std::string& line : block.lines) ASSERT_TRUE(shell_.Type(line));
    ASSERT_TRUE(shell_.Type("exit"));
    const ShellCommand octave = shell_.WaitForPrompt(from, kCommandMs);
    const std::string where = Where(block);
    const std::string shown = ReadFile(directory_ + "/" + printed);
    ASSERT_TRUE(octave.finished) << where << ": Octave did not end; it printed:\n" << shown;
    EXPECT_EQ(octave.status, 0) << where << "\n" << shown;
    EXPECT_EQ(shown.find("error: "), std::string::npos) << where << "\n" << shown;
    std::string missing;
    if (output) {
      EXPECT_TRUE(readme::ShowsInOrder(shown, output->lines, missing))
          << where << ": \"" << missing << "\" not shown; Octave printed:\n" << shown;
    }
    if (startServer) {
      Step("kill $octave_server $octave_emulator 2>/dev/null; wait $octave_server $octave_emulator");
    }
  }

};

TEST(ReadmeBlocks, ConventionIsReadAsDescribed) {
  const std::string text =
      "# Title\n"
      "```console\n"
      "$ first --option &   # comment\n"
      "$ second\n"
      "shown 1\n"
      "shown ... 2\n"
      "```\n"
      "    indented, not taken\n"
      "```octave\n"
      "x = 1\n"
      "```\n"
      "```output\n"
      "x = 1\n"
      "```\n"
      "```text\n"
      "cmake -S . -B build\n"
      "```\n";
  const std::vector<Block> blocks = readme::FencedBlocks(text);
  ASSERT_EQ(blocks.size(), 4u);
  EXPECT_EQ(blocks[0].kind, BlockKind::Console);
  EXPECT_EQ(blocks[0].line, 2);
  EXPECT_EQ(blocks[1].kind, BlockKind::Octave);
  EXPECT_EQ(blocks[1].lines, std::vector<std::string>{"x = 1"});
  EXPECT_EQ(blocks[2].kind, BlockKind::Output);
  EXPECT_EQ(blocks[3].kind, BlockKind::NotRun);

  std::vector<ConsoleStep> steps;
  std::string error;
  ASSERT_TRUE(readme::ConsoleSteps(blocks[0], steps, error)) << error;
  ASSERT_EQ(steps.size(), 2u);
  EXPECT_EQ(steps[0].command, "first --option &   # comment");
  EXPECT_TRUE(steps[0].shown.empty());
  EXPECT_EQ(steps[1].shown, (std::vector<std::string>{"shown 1", "shown ... 2"}));
  EXPECT_FALSE(readme::ConsoleSteps(Block{BlockKind::Console, "console", 1, {"no prompt"}}, steps,
                                    error));
}

TEST(ReadmeBlocks, ShownOutputMustAppearAsWholeLinesInOrder) {
  const std::string output = "noise\nr = 0\n[1] 4242\nrow = 66\n";
  std::string missing;
  EXPECT_TRUE(readme::ShowsInOrder(output, {"r = 0", "row = 66"}, missing));
  EXPECT_TRUE(readme::ShowsInOrder(output, {"[1] ...", "...", "row = ..."}, missing));
  EXPECT_FALSE(readme::ShowsInOrder(output, {"row = 66", "r = 0"}, missing));
  EXPECT_EQ(missing, "r = 0");
  EXPECT_FALSE(readme::ShowsInOrder(output, {"row = 65"}, missing));
  EXPECT_FALSE(readme::ShowsInOrder(output, {"r = "}, missing));  // a part is not the line
  // Another writer's characters before a line, up to the number allowed.
  const std::string amid = "S[  PASSED  ] 1 test.\nhu\n";
  EXPECT_TRUE(readme::ShowsInOrder(amid, {"[  PASSED  ] 1 test."}, missing, 2));
  EXPECT_FALSE(readme::ShowsInOrder(amid, {"[  PASSED  ] 1 test."}, missing));
  EXPECT_FALSE(readme::ShowsInOrder("Shu[  PASSED  ] 1 test.\n", {"[  PASSED  ] 1 test."}, missing, 2));
  // Whole lines of another writer inside a line.
  const std::string split = "answerAfter 1 iteration(s):\n[66]\n\n = 66\nnext\n";
  EXPECT_TRUE(readme::ShowsInOrder(split, {"answer = 66", "next"}, missing, 2));
  EXPECT_FALSE(readme::ShowsInOrder(split, {"answer = 66"}, missing));
  EXPECT_FALSE(readme::ShowsInOrder(split, {"answer = 67"}, missing, 2));
}

TEST_F(ReadmeExamples, EveryTypedBlockRunsAsShown) {
  int consoleBlocks = 0;
  int octaveBlocks = 0;
  for (const std::string& path : DocumentPaths()) {
    file_ = std::filesystem::path(path).filename().string();
    const std::string text = ReadFile(path);
    ASSERT_FALSE(text.empty()) << "cannot read " << path;
    const std::vector<Block> blocks = readme::FencedBlocks(text);
    for (std::size_t i = 0; i < blocks.size(); ++i) {
      const Block& block = blocks[i];
      SCOPED_TRACE(Where(block));
      if (block.kind == BlockKind::Console) {
        ++consoleBlocks;
        RunConsole(block);
      } else if (block.kind == BlockKind::Octave) {
        ++octaveBlocks;
        const bool withOutput = i + 1 < blocks.size() && blocks[i + 1].kind == BlockKind::Output;
        RunOctave(block, withOutput ? &blocks[i + 1] : nullptr);
      } else if (block.kind == BlockKind::Output) {
        EXPECT_TRUE(i > 0 && blocks[i - 1].kind == BlockKind::Octave)
            << "an output block belongs right after an octave block";
      }
      if (HasFatalFailure()) return;
    }
  }
  // The examples are marked: a README with none left would pass unseen.
  EXPECT_GT(consoleBlocks, 0);
  EXPECT_GT(octaveBlocks, 0);
}

}  // namespace
