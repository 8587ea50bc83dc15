// The two streams the server writes to: progress and dumps on one, failure
// messages on the other, and the log file that --log adds, where every line
// of both gets the time it was written. Passed around so that tests can
// capture the streams.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <string>

class Console {
 public:
  Console(std::FILE* out, std::FILE* err) : out_(out), err_(err) {}

  // Every later line also goes to `log` (nullptr: none), timestamped.
  void SetLog(std::FILE* log) {
    log_ = log;
    logLineOpen_ = false;
  }
  // Quiet: no per-exchange dumps (the requests and replies relayed).
  void SetQuiet(bool quiet) { quiet_ = quiet; }
  bool Quiet() const { return quiet_; }

  // Writes the text as it stands, with no prefix and no line end added.
  void Out(const char* format, ...) const __attribute__((format(printf, 2, 3)));
  void Err(const char* format, ...) const __attribute__((format(printf, 2, 3)));
  void WriteOut(const char* text, std::size_t size) const { Write(out_, text, size); }
  // A text of any length (Out cuts at 2 KiB), such as the help.
  void OutText(const std::string& text) const { WriteOut(text.data(), text.size()); }

 private:
  void Print(std::FILE* stream, const char* format, va_list arguments) const;
  void Write(std::FILE* stream, const char* text, std::size_t size) const;
  void Log(const char* text, std::size_t size) const;

  std::FILE* out_;
  std::FILE* err_;
  std::FILE* log_ = nullptr;
  bool quiet_ = false;
  mutable bool logLineOpen_ = false;  // the log's last line has no end yet
};
