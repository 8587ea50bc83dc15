// What `client --status` makes of a state record: the lines and the exit
// code for each look, and the durations as a person reads them.
#include <gtest/gtest.h>

#include <string>

#include "channel/status_report.h"

namespace {

TEST(StatusReport, DurationsReadAsHoursMinutesSeconds) {
  const struct {
    long long seconds;
    const char* text;
  } cases[] = {{0, "0 s"},           {42, "42 s"},           {60, "1 min 00 s"},
               {305, "5 min 05 s"},  {3600, "1 h 00 min 00 s"}, {7392, "2 h 03 min 12 s"},
               {-5, "0 s"},          {90061, "25 h 01 min 01 s"}};
  for (const auto& c : cases) EXPECT_EQ(Duration(c.seconds), c.text) << c.seconds;
}

TEST(StatusReport, EachLookHasItsTextAndExitCode) {
  const ServerState none;
  const StatusReport noServer = DescribeStatus(StateLook::NoServer, none, 0);
  EXPECT_EQ(noServer.text, "No server is running on this channel.\n");
  EXPECT_EQ(noServer.exitCode, 1);
  const StatusReport noRecord = DescribeStatus(StateLook::NoRecord, none, 0);
  EXPECT_EQ(noRecord.exitCode, 0);
  EXPECT_EQ(noRecord.text.rfind("A server is running on this channel; it keeps no state record", 0),
            0u);
  EXPECT_EQ(DescribeStatus(StateLook::Unreadable, none, 0).exitCode, 1);
}

// A lost port, counts of several causes in the table's order, and the
// uptime from the record's start.
TEST(StatusReport, ARunningServerIsToldLineByLine) {
  ServerState state;
  state.processId = 4711;
  state.lateMs = 2500;
  state.startedAt = 1000000;
  state.exchanges = 30000;
  state.broken[static_cast<int>(BrokenCause::Silent)] = 2;
  state.broken[static_cast<int>(BrokenCause::PortGone)] = 1;
  state.broken[static_cast<int>(BrokenCause::BrokeOff)] = 4;
  state.portOpen = false;
  state.lastErrorAt = 1007000;
  SetStateText(state.port, sizeof(state.port), "/dev/ttyUSB0");
  SetStateText(state.release, sizeof(state.release), "1.2.0");
  SetStateText(state.lastError, sizeof(state.lastError), "the port is gone");
  const StatusReport report = DescribeStatus(StateLook::Running, state, 1007392);
  EXPECT_EQ(report.exitCode, 0);
  const std::string text = report.text;
  for (const char* line :
       {"A server is running on this channel.\n", "\nProcess:    4711\n",
        "\nPort:       /dev/ttyUSB0 (lost: opened again before each request)\n",
        "\nRelease:    1.2.0\n", "\nUp:         2 h 03 min 12 s, since ",
        "\nLate bound: 2500 ms\n", "\nExchanges:  30000 relayed\n",
        "\nBroken:     7 (no answer 2, broke off 4, port gone 1)\n", ": the port is gone\n"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line << " not in\n" << text;
  }
}

// The answer wait and the rate follow the late bound; a record of 1.4.0
// leaves both words 0, and tells neither.
TEST(StatusReport, TheWaitAndTheRateShowWhereTheRecordTellsThem) {
  struct Case {
    std::uint32_t answerMs;
    std::uint32_t baudRate;
    const char* lines;  // what follows the late bound's line
  };
  const Case cases[] = {
      {190, 9600, "Wait:       190 ms for an answer\nLine:       9600 baud, 8N1\nExchanges:"},
      {50, 250000, "Wait:       50 ms for an answer\nLine:       250000 baud, 8N1\nExchanges:"},
      {0, 0, "Exchanges:"},
  };
  for (const Case& c : cases) {
    ServerState state;
    state.lateMs = 1000;
    state.answerMs = c.answerMs;
    state.baudRate = c.baudRate;
    const std::string text = DescribeStatus(StateLook::Running, state, 0).text;
    const std::string late = "\nLate bound: 1000 ms\n";
    const std::size_t at = text.find(late);
    ASSERT_NE(at, std::string::npos) << text;
    EXPECT_EQ(text.compare(at + late.size(), std::string(c.lines).size(), c.lines), 0)
        << c.answerMs << " " << c.baudRate << ":\n" << text;
  }
}

// A text longer than its field is cut, and stays terminated.
TEST(StatusReport, StateTextsAreCutToTheirField) {
  char field[8];
  SetStateText(field, sizeof(field), "/dev/serial/by-id/usb-long");
  EXPECT_EQ(std::string(field), "/dev/se");
  SetStateText(field, sizeof(field), nullptr);
  EXPECT_EQ(std::string(field), "");
}

}  // namespace
