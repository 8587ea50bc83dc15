// The emulator's side of a pseudo-terminal pair (and of the one that
// follows it after a hang-up), the clock, and the conditions that stop it
// (SIGTERM, SIGINT, SIGHUP, standard input closing when it is a pipe or a
// file).
// POSIX only: the emulator stands in for hardware on Linux.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace emulator {

enum class WaitOutcome { Ready, TimedOut, Stop };

class Terminal {
 public:
  Terminal() = default;
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;
  ~Terminal();

  // Opens the pair, puts the slave side in raw mode and keeps it open, so
  // that the master never sees a hang-up between two users of the slave.
  bool Open(bool watchInput, std::string& error);
  // The current pair's slave side; "" while none is open.
  const std::string& SlavePath() const { return current_.slavePath; }
  bool IsOpen() const { return current_.master >= 0; }

  // Opens a pair to take the current one's place, beside it, set up as the
  // first was (raw, or the foreign line): it can be linked before the
  // current one goes.
  bool OpenSuccessor(std::string& error);
  const std::string& SuccessorPath() const { return successor_.slavePath; }
  // Closes the current pair, master side first, so that the programs on
  // its slave side see a hang-up, as when a USB serial adapter drops off
  // the bus; the successor, if one was opened, takes its place. Without
  // one no terminal is open (nothing is read or written) until a successor
  // is opened and this is called again.
  void HangUp();

  // Waits until bytes can be read, until deadlineUs (NowUs() clock, -1 for
  // none), or until a stop condition.
  WaitOutcome WaitReadable(std::int64_t deadlineUs);
  // Reads what has arrived, at most `size` bytes; 0 when nothing is there.
  std::size_t Read(std::uint8_t* buffer, std::size_t size);
  // Sends every byte unless a stop condition comes first.
  bool Write(const std::uint8_t* bytes, std::size_t size);
  bool StopRequested() const;

  // The line's settings, as the program on the other side left them, in
  // one line of name=value pairs (read on the master: Linux gives the
  // slave's termios there).
  std::string LineSettings() const;
  // Starts the line at 9600 7E2 with RTS/CTS, XON/XOFF, canonical input
  // and echo, so that a user who leaves a setting alone is seen; so do the
  // successors.
  bool SetForeignLine(std::string& error);

  static std::int64_t NowUs();

 private:
  static constexpr std::int64_t kExclusiveLookUs = 20000;
  struct Pair {
    int master = -1;
    int slave = -1;
    std::string slavePath;
  };
  bool OpenPair(Pair& pair, std::string& error);
  static void ClosePair(Pair& pair);
  WaitOutcome Wait(short events, std::int64_t deadlineUs);
  void EndAbandonedExclusiveMode();

  Pair current_;
  Pair successor_;
  bool foreignLine_ = false;  // every pair starts on the foreign line
  bool watchInput_ = false;
  bool inputClosed_ = false;
};

// Makes `linkPath` a symlink to `target`. A link left behind (its terminal
// gone, or never a terminal) is replaced; a link to a terminal still in use,
// or a path that is not a symlink, is left alone and the call fails.
bool MakeLink(const std::string& linkPath, const std::string& target, std::string& error);
// Points `linkPath`, a link to `previous` (this emulator's terminal), at
// `target` instead, in one step: whoever opens the path meanwhile gets one
// terminal or the other. A link that no longer leads to `previous` is
// taken as MakeLink takes it.
bool RelinkTo(const std::string& linkPath, const std::string& previous, const std::string& target,
              std::string& error);
// Removes `linkPath` if it still points at `target`.
void RemoveLink(const std::string& linkPath, const std::string& target);

// Standard output, unbuffered by hand: the first line is read by whoever
// started the emulator.
void PrintLine(const std::string& text);

}  // namespace emulator
