// The state record put into labelled lines for `client --status` and the
// module's `vantrix(6)`; it only formats what it is given and reads nothing
// of the channel itself.
#include "channel/status_report.h"

#include <cinttypes>
#include <cstdio>
#include <ctime>

namespace {

// Local time, as the server's log shows it.
std::string LocalTime(std::int64_t seconds) {
  const auto time = static_cast<std::time_t>(seconds);
  // Starts empty so that a time localtime cannot convert gives an empty string rather than stray
  // bytes.
  char stamp[32] = "";
  // One thread: localtime's shared record is safe here.
  if (const std::tm* local = std::localtime(&time)) {
    std::strftime(stamp, sizeof(stamp), "%Y-%m-%d %H:%M:%S", local);
  }
  return stamp;
}

std::string Line(const char* label, const std::string& value) {
  // Labels are padded to 12 columns so the values line up. The longest in use, "Last error:", has
  // 11 characters and so keeps one space; a label over 15 would be cut to fit the buffer.
  char head[16];
  std::snprintf(head, sizeof(head), "%-12s", label);
  return head + value + "\n";
}

std::string Number(std::uint64_t value) {
  // The largest 64-bit value has 20 digits, which fits with its NUL.
  char text[24];
  std::snprintf(text, sizeof(text), "%" PRIu64, value);
  return text;
}

// "3 (no answer 2, broke off 1)": the causes that counted, in the table's
// order.
std::string BrokenLine(const ServerState& state) {
  std::string text = Number(state.BrokenTotal());
  std::string causes;
  for (int i = 0; i < kBrokenCauseCount; ++i) {
    if (state.broken[i] == 0) continue;
    if (!causes.empty()) causes += ", ";
    // The cast holds because the enum's values run from 0 to 7 without a gap; a cause added there
    // must also raise kBrokenCauseCount, or it is not listed here.
    causes += BrokenCauseName(static_cast<BrokenCause>(i));
    causes += " " + Number(state.broken[i]);
  }
  return causes.empty() ? text : text + " (" + causes + ")";
}

}  // namespace

std::string Duration(std::int64_t seconds) {
  // Both ends come from the wall clock, so a clock set back after the server started can make the
  // difference negative; it then shows as "0 s".
  if (seconds < 0) seconds = 0;
  char text[48];
  // For 7392 seconds: 7392 / 3600 gives 2 h, 7392 / 60 = 123 and 123 % 60 gives 3 min, 7392 % 60
  // gives 12 s, so "2 h 03 min 12 s". Hours are not folded into days.
  const std::int64_t h = seconds / 3600;
  const auto m = static_cast<int>(seconds / 60 % 60);
  const auto s = static_cast<int>(seconds % 60);
  if (h > 0) {
    std::snprintf(text, sizeof(text), "%" PRId64 " h %02d min %02d s", h, m, s);
  } else if (m > 0) {
    std::snprintf(text, sizeof(text), "%d min %02d s", m, s);
  } else {
    std::snprintf(text, sizeof(text), "%d s", s);
  }
  return text;
}

std::string EarlierServerLine(const ServerState& state) {
  // An empty release means the look could not tell which one runs, so the sentence names none.
  const std::string release = state.release[0] != '\0'
                                  ? std::string("release ") + state.release + ", an earlier one,"
                                  : std::string("an earlier release");
  return "A server of " + release +
         " is running on this channel: stop it with that release's client, then start this "
         "release's server.\n";
}

StatusReport DescribeStatus(StateLook look, const ServerState& state, std::int64_t now,
                            const std::string& folder, std::int64_t nowMs) {
  // Stays empty without a folder, so that appending it below adds no line at all.
  const std::string where = folder.empty() ? std::string() : Line("Channel:", folder);
  switch (look) {
    case StateLook::NoServer:
      return {"No server is running on this channel.\n", 1};
    case StateLook::Earlier:
      // Exit code 0, as a server does run, even though this release cannot work with it.
      return {EarlierServerLine(state) + where, 0};
    case StateLook::NoRecord:
      return {"A server is running on this channel; it keeps no state record (an earlier "
              "release, or it is just starting).\n",
              0};
    case StateLook::Unreadable:
      return {"A server is running on this channel; its state record could not be read "
              "whole.\n",
              1};
    case StateLook::Running:
      break;
  }
  std::string text = "A server is running on this channel.\n";
  text += where;
  text += Line("Process:", Number(state.processId));
  text += Line("Port:", std::string(state.port) +
                            (state.portOpen ? " (open)"
                                            : " (lost: opened again before each request)"));
  text += Line("Release:", state.release);
  char live[160];
  // A record that tells no look gets no "Live:" line, rather than a claim either way.
  if (LivenessText(state, nowMs, live, sizeof(live))) text += Line("Live:", live);
  text += Line("Up:", Duration(now - state.startedAt) + ", since " + LocalTime(state.startedAt));
  text += Line("Late bound:", Number(state.lateMs) + " ms");
  // A server of 1.4.0 leaves both 0: it tells neither.
  if (state.answerMs != 0) text += Line("Wait:", Number(state.answerMs) + " ms for an answer");
  if (state.baudRate != 0) text += Line("Line:", Number(state.baudRate) + " baud, 8N1");
  text += Line("Exchanges:", Number(state.exchanges) + " relayed");
  text += Line("Broken:", BrokenLine(state));
  // The moment decides, not the text: with lastErrorAt at 0, lastError is not looked at.
  text += Line("Last error:", state.lastErrorAt == 0
                                  ? std::string("none")
                                  : LocalTime(state.lastErrorAt) + ": " + state.lastError);
  return {text, 0};
}
