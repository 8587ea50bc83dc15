// Reading the fenced blocks of a Markdown text and matching shown output
// against a terminal's (see readme_blocks.h).
#include "readme_blocks.h"

#include <sstream>

namespace readme {
namespace {

// The lengths of these strings are written as numbers further down: 3 for the fence in
// FencedBlocks, 2 for the prompt in ConsoleSteps, 3 for the wildcard in Matches. A changed string
// needs its number changed too.
constexpr const char* kFence = "```";
constexpr const char* kPrompt = "$ ";
constexpr const char* kAnyText = "...";

std::string TrimRight(const std::string& text) {
  const std::size_t end = text.find_last_not_of(" \t\r");
  return end == std::string::npos ? std::string() : text.substr(0, end + 1);
}

std::string Trim(const std::string& text) {
  const std::string right = TrimRight(text);
  const std::size_t start = right.find_first_not_of(" \t");
  return start == std::string::npos ? std::string() : right.substr(start);
}

BlockKind KindOf(const std::string& info) {
  if (info == "console") return BlockKind::Console;
  if (info == "octave") return BlockKind::Octave;
  if (info == "output") return BlockKind::Output;
  return BlockKind::NotRun;
}

// `line` matches `pattern`, where each "..." stands for any text.
bool Matches(const std::string& line, const std::string& pattern) {
  std::size_t at = 0;
  std::size_t from = 0;
  // True until the first "..." is passed: the piece before it must sit at the very start of the
  // line, later ones may float.
  bool anchored = true;
  for (;;) {
    const std::size_t wild = pattern.find(kAnyText, from);
    const std::string piece = pattern.substr(from, wild == std::string::npos ? std::string::npos
                                                                             : wild - from);
    if (wild == std::string::npos) {
      if (anchored) return line.substr(at) == piece;
      // The last piece must end the line without reusing characters already matched: for "ab...b"
      // against "ab", at is 2 and the size 2 is less than 2 + 1, so it fails.
      return line.size() >= at + piece.size() &&
             line.compare(line.size() - piece.size(), piece.size(), piece) == 0;
    }
    if (anchored) {
      if (line.compare(at, piece.size(), piece) != 0) return false;
      at += piece.size();
    } else {
      // Taking the leftmost place leaves the longest rest for later pieces, so no other place
      // needs trying.
      const std::size_t found = line.find(piece, at);
      if (found == std::string::npos) return false;
      at = found + piece.size();
    }
    anchored = false;
    from = wild + 3;
  }
}

}  // namespace

std::vector<Block> FencedBlocks(const std::string& text) {
  std::vector<Block> blocks;
  std::istringstream input(text);
  std::string line;
  int number = 0;
  Block* open = nullptr;
  while (std::getline(input, line)) {
    ++number;
    const std::string trimmed = Trim(line);
    if (trimmed.rfind(kFence, 0) != 0) {
      if (open) open->lines.push_back(TrimRight(line));
      continue;
    }
    // Inside a block any fence line closes it, even one with an info string.
    if (open) {
      open = nullptr;
      continue;
    }
    Block block;
    block.info = Trim(trimmed.substr(3));
    block.kind = KindOf(block.info);
    block.line = number;
    blocks.push_back(block);
    // The pointer into the vector holds because nothing is pushed until this block is closed. A
    // block still open at the end of the text is returned with the lines it has.
    open = &blocks.back();
  }
  return blocks;
}

bool ConsoleSteps(const Block& block, std::vector<ConsoleStep>& steps, std::string& error) {
  steps.clear();
  for (const std::string& line : block.lines) {
    if (line.rfind(kPrompt, 0) == 0) {
      steps.push_back(ConsoleStep{line.substr(2), {}});
      continue;
    }
    if (steps.empty()) {
      error = "output line before any \"$ \" command: " + line;
      return false;
    }
    steps.back().shown.push_back(line);
  }
  return true;
}

namespace {

// A line, or the line with up to `stray` characters taken off its start.
bool MatchesAfterStray(const std::string& line, const std::string& pattern, std::size_t stray) {
  // With stray 2, "hur = 0" fits "r = 0" at skip 2. At least one character of the line is kept;
  // the empty line is tried below.
  for (std::size_t skip = 0; skip <= stray && skip < line.size(); ++skip) {
    if (Matches(line.substr(skip), pattern)) return true;
  }
  return line.empty() && Matches(line, pattern);
}

// Whole lines of another writer put into the middle of a line: the line
// starts on lines[at] and goes on, after them, at the start of a line a
// few lines further down. The index of that line, or lines.size().
std::size_t SplitMatch(const std::vector<std::string>& lines, std::size_t at,
                       const std::string& pattern) {
  constexpr std::size_t kLinesAmid = 8;
  for (std::size_t rest = at + 1; rest < lines.size() && rest <= at + kLinesAmid; ++rest) {
    // For "answerAfter 1 iteration(s):" and a later " = 66", cut 6 gives "answer = 66". The cut is
    // never at either end, so some of lines[at] is used and some dropped.
    for (std::size_t cut = 1; cut < lines[at].size(); ++cut) {
      if (Matches(lines[at].substr(0, cut) + lines[rest], pattern)) return rest;
    }
  }
  return lines.size();
}

}  // namespace

bool ShowsInOrder(const std::string& output, const std::vector<std::string>& shown,
                  std::string& missing, std::size_t strayAtLineStart) {
  std::vector<std::string> lines;
  std::istringstream input(output);
  std::string line;
  while (std::getline(input, line)) lines.push_back(TrimRight(line));
  std::size_t next = 0;
  for (const std::string& wanted : shown) {
    const std::string pattern = TrimRight(wanted);
    if (pattern.empty() || pattern == kAnyText) continue;
    std::size_t end = lines.size();
    // Each shown line takes the earliest match from next on, and lines.size() means none yet. As
    // next never moves back, two equal shown lines need two output lines.
    for (; next < lines.size() && end == lines.size(); ++next) {
      if (MatchesAfterStray(lines[next], pattern, strayAtLineStart)) {
        end = next;
      } else if (strayAtLineStart > 0) {
        end = SplitMatch(lines, next, pattern);
      }
      if (end != lines.size()) break;
    }
    if (end == lines.size()) {
      missing = wanted;
      return false;
    }
    // After a split, end is the line with the second half, so the foreign lines between the halves
    // cannot serve a later shown line.
    next = end + 1;
  }
  return true;
}

}  // namespace readme
