// The README's code blocks, as the README doc-test reads them (the marking
// convention is described at the top of readme_test.cpp), and the match of
// shown output against what the terminal showed.
#pragma once

#include <string>
#include <vector>

namespace readme {

enum class BlockKind { Console, Octave, Output, NotRun };

struct Block {
  BlockKind kind = BlockKind::NotRun;
  std::string info;  // the fence's info string ("console", "octave", ...)
  int line = 0;      // of the opening fence, from 1
  std::vector<std::string> lines;
};

// A command typed at the shell prompt, with the output lines the README
// shows under it.
struct ConsoleStep {
  std::string command;
  std::vector<std::string> shown;
};

// Every fenced block (``` fences) of the text, in order. Indented blocks
// are not taken: they are output or layout, never typed.
std::vector<Block> FencedBlocks(const std::string& text);
// A console block's lines as steps; false (with `error`) for an output line
// before the first "$ " line.
bool ConsoleSteps(const Block& block, std::vector<ConsoleStep>& steps, std::string& error);
// Whether every shown line appears in `output`, in order, each as a whole
// line ("..." inside a shown line stands for any text; trailing spaces do
// not count). On false, `missing` is the first shown line not found.
// strayAtLineStart, for a terminal that background jobs write to as well:
// characters another writer may have put before a line (a job writing a
// character at a time, as server.exe's console does through a pipe, lands
// between two writes of the command); that many may be taken off a line's
// start. And then a line may also be split by whole lines of another
// writer (a server's dump between "answer" and " = 66").
bool ShowsInOrder(const std::string& output, const std::vector<std::string>& shown,
                  std::string& missing, std::size_t strayAtLineStart = 0);

}  // namespace readme
