// The console's two streams and the log file's timestamped copy of them.
#include "server/console.h"

#include <chrono>
#include <cstdarg>
#include <ctime>

namespace {

// "2026-12-21 18:40:02.125 ": local time to the millisecond.
void WriteTime(std::FILE* log) {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch())
                      .count() % 1000;
  char stamp[32] = "";
  // One thread: localtime's shared record is safe here.
  if (const std::tm* local = std::localtime(&seconds)) {
    std::strftime(stamp, sizeof(stamp), "%Y-%m-%d %H:%M:%S", local);
  }
  std::fprintf(log, "%s.%03d ", stamp, static_cast<int>(ms));
}

}  // namespace

void Console::Out(const char* format, ...) const {
  va_list arguments;
  va_start(arguments, format);
  Print(out_, format, arguments);
  va_end(arguments);
}

void Console::Err(const char* format, ...) const {
  va_list arguments;
  va_start(arguments, format);
  Print(err_, format, arguments);
  va_end(arguments);
}

void Console::Print(std::FILE* stream, const char* format, va_list arguments) const {
  char text[2048];
  const int size = std::vsnprintf(text, sizeof(text), format, arguments);
  if (size <= 0) return;
  Write(stream, text, size < static_cast<int>(sizeof(text)) ? static_cast<std::size_t>(size)
                                                             : sizeof(text) - 1);
}

void Console::Write(std::FILE* stream, const char* text, std::size_t size) const {
  std::fwrite(text, 1, size, stream);
  std::fflush(stream);
  if (log_) Log(text, size);
}

// Each line with its time; the empty lines that space the console's
// messages are left out.
void Console::Log(const char* text, std::size_t size) const {
  for (std::size_t at = 0; at < size;) {
    std::size_t end = at;
    while (end < size && text[end] != '\n') ++end;
    if (end > at) {
      if (!logLineOpen_) WriteTime(log_);
      std::fwrite(text + at, 1, end - at, log_);
      logLineOpen_ = true;
    }
    if (end < size && logLineOpen_) {
      std::fputc('\n', log_);
      logLineOpen_ = false;
    }
    at = end + 1;
  }
  std::fflush(log_);
}
