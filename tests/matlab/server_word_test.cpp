// The server's word in what a session sees, through the real programs:
// vantrix_exchange's errors name their own request's cause and its fix
// (never another request's), a time-out tells a server at work from one
// that is stopped, and vantrix_status and `client --status` tell a live
// server from a stopped one in the same words and the same cause labels:
// vantrix_status prints the client's own text of the record.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "channel/conduit.h"
#include "channel/server_state.h"
#include "exchange_in_octave.h"
#include "octave_session.h"
#include "relay_fixture.h"
#include "status_lines.h"

namespace {

using octavetest::OctaveCommand;
using testsupport::Program;
using testsupport::ProgramResult;
using testsupport::RelayConfig;
using testsupport::RelayFixture;
using testsupport::StatusLines;

using exchangetest::kOctaveMs;

// Each exchange of `requests` (Octave rows) as one line: "answer ..." or
// "<identifier>|<message>".
std::string ExchangeLines(const std::vector<std::string>& requests, const char* timeout = "10") {
  std::string code;
  for (const std::string& request : requests) {
    code += "try; a = vantrix_exchange(" + request + ", 'Timeout', " + timeout +
            "); printf('answer %s\\n', mat2str(a)); catch e; "
            "printf('%s|%s\\n', e.identifier, e.message); end;";
  }
  return code;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

class ServerWord : public exchangetest::ExchangeInOctave {
 protected:
  static ProgramResult ClientStatus() {
    return testsupport::RunProgram({VANTRIX_CLIENT_PATH, "--status"});
  }
};

// One faulty answer after a good one: the error names the cause the server
// recorded for that very request, under the iteration its console shows,
// and what to do about it.
struct CauseCase {
  const char* name;
  std::vector<std::string> emulatorOptions;
  const char* request;
  const char* cause;  // the server's cause text, as its console says it
  const char* fix;
};
void PrintTo(const CauseCase& c, std::ostream* os) { *os << c.name; }

class ServerWordCauses : public ServerWord, public ::testing::WithParamInterface<CauseCase> {};

TEST_P(ServerWordCauses, BadReplyNamesItsCauseItsFixAndItsIteration) {
  const CauseCase& c = GetParam();
  RelayConfig config;
  config.emulatorOptions = c.emulatorOptions;
  StartRelayWith(config);
  const ProgramResult octave = OctaveBeside(ExchangeLines({"[17 1 65 83]", c.request}));
  ASSERT_EQ(octave.exitCode, 0) << octave.err;
  const std::vector<std::string> lines = Lines(octave.out);
  ASSERT_EQ(lines.size(), 2u) << octave.out;
  EXPECT_EQ(lines[0], "answer 66");
  const std::string& error = lines[1];
  EXPECT_EQ(error.rfind("vantrix:badReply|The controller gave no valid answer to the request "
                        "(command ",
                        0),
            0u)
      << error;
  EXPECT_NE(error.find("iteration 2 on the server's console: " + std::string(c.cause)),
            std::string::npos)
      << error;
  EXPECT_NE(error.find(c.fix), std::string::npos) << error;
  // The console's cause line the message points to is this request's.
  EXPECT_NE(relay->ServerOut().find("Cause: " + std::string(c.cause)), std::string::npos)
      << relay->ServerOut();
}

INSTANTIATE_TEST_SUITE_P(
    Device, ServerWordCauses,
    ::testing::Values(
        CauseCase{"Silent",
                  {"--silent", "--fault-frame", "2"},
                  "[17 1 65 83]",
                  "no answer within 50 ms of the request (--answer-ms), nor within the late bound "
                  "(1000 ms): the controller is silent.",
                  "Check that the controller is on and wired to the server's port"},
        CauseCase{"Late",
                  {"--delay-ms", "250", "--fault-frame", "2"},
                  "[17 1 65 83]",
                  "no answer within 50 ms of the request (--answer-ms); what came later was "
                  "dropped.",
                  "a slow one needs the server's --answer-ms raised."},
        CauseCase{"Partial",
                  {"--partial", "3", "--fault-frame", "2"},
                  "[18 2 200 100 64]",
                  "the answer broke off after 3 of its ",
                  "Check the cable; a controller that pauses within its answer"},
        CauseCase{"Checksum",
                  {"--bad-checksum", "--fault-frame", "2"},
                  "[18 2 200 100 64]",
                  "the answer's checksum byte is 247, but its bytes give 246",
                  "Check the cable for noise, then repeat the request."},
        CauseCase{"CountAbove124",
                  {"--oversize", "125", "--fault-frame", "2", "--pace"},
                  "[18 2 200 100 64]",
                  "the answer announced 125 data bytes",
                  "noise garbles the count"}),
    [](const ::testing::TestParamInfo<CauseCase>& info) { return std::string(info.param.name); });

// The port pulled after a good exchange: the first request meets the failed
// port, the next one a port that cannot be opened again.
TEST_F(ServerWord, PulledPortNamesTheFailureThenTheGonePort) {
  RelayConfig config;
  config.throughLink = true;
  StartRelayWith(config);
  ASSERT_EQ(OctaveBeside(ExchangeLines({"[17 1 65 83]"})).out, "answer 66\n");
  relay->LoseEmulator();
  const ProgramResult octave = OctaveBeside(ExchangeLines({"[17 1 65 83]", "[17 1 66 84]"}));
  const std::vector<std::string> lines = Lines(octave.out);
  ASSERT_EQ(lines.size(), 2u) << octave.out << octave.err;
  EXPECT_NE(lines[0].find("iteration 2 on the server's console: can't write to the com port: "),
            std::string::npos)
      << lines[0];
  EXPECT_NE(lines[0].find("Check that the device is plugged in"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("iteration 3 on the server's console: the port is gone"),
            std::string::npos)
      << lines[1];
  EXPECT_NE(lines[1].find("Plug the device back in under the same name"), std::string::npos)
      << lines[1];
}

// A bad reply the server did not count as broken (a controller that
// answers 0, which the reply test refuses): the record's last broken
// request is the silent one before it, whose cause must not be given as
// this one's. The message keeps the words that send the user to the
// console.
TEST_F(ServerWord, AnotherRequestsCauseIsNeverGiven) {
  RelayConfig config;
  config.emulatorOptions = {"--silent", "--fault-frame", "1", "--short-answer", "0"};
  StartRelayWith(config);
  const ProgramResult octave = OctaveBeside(ExchangeLines({"[17 1 65 83]", "[17 1 66 84]"}));
  const std::vector<std::string> lines = Lines(octave.out);
  ASSERT_EQ(lines.size(), 2u) << octave.out << octave.err;
  EXPECT_NE(lines[0].find("iteration 1 on the server's console: no answer within"),
            std::string::npos)
      << lines[0];
  EXPECT_EQ(lines[1],
            "vantrix:badReply|The controller gave no valid answer to the request (command 17, "
            "length 1); the server's console names the cause.");
}

// A time-out: a server that works on the request (a slow controller) is
// told from one stopped with SIGSTOP, which has not looked at the channel
// for longer than it ever goes without.
struct TimeoutCase {
  const char* name;
  std::vector<std::string> emulatorOptions;
  std::vector<std::string> serverOptions;
  bool stopServer;
  const char* timeout;
  const char* said;
  const char* notSaid;
};
void PrintTo(const TimeoutCase& c, std::ostream* os) { *os << c.name; }

class ServerWordTimeouts : public ServerWord, public ::testing::WithParamInterface<TimeoutCase> {};

TEST_P(ServerWordTimeouts, TellsWorkingFromStopped) {
  const TimeoutCase& c = GetParam();
  RelayConfig config;
  config.emulatorOptions = c.emulatorOptions;
  config.serverOptions = c.serverOptions;
  StartRelayWith(config);
  if (c.stopServer) {
    relay->Server().Signal(SIGSTOP);
    // Longer than its slice and the margin, before the session even starts.
    std::this_thread::sleep_for(std::chrono::milliseconds(2000));
  }
  const ProgramResult octave = OctaveBeside(ExchangeLines({"[17 1 65 83]"}, c.timeout));
  if (c.stopServer) relay->Server().Signal(SIGCONT);
  const std::string line = octave.out;
  EXPECT_EQ(line.rfind("vantrix:timeout|No answer to the request (command 17, length 1) was "
                       "stored within ",
                       0),
            0u)
      << line << octave.err;
  EXPECT_NE(line.find(c.said), std::string::npos) << line;
  EXPECT_EQ(line.find(c.notSaid), std::string::npos) << line;
  if (c.stopServer) {
    // How long: at least the pause before the session and its time-out.
    const std::string before = "has not looked at the channel for ";
    const std::size_t at = line.find(before);
    ASSERT_NE(at, std::string::npos) << line;
    EXPECT_GE(std::stod(line.substr(at + before.size())), 2.5) << line;
  }
}

INSTANTIATE_TEST_SUITE_P(
    RealServer, ServerWordTimeouts,
    ::testing::Values(
        TimeoutCase{"SlowController",
                    {"--delay-ms", "600", "--fault-frames", "1"},
                    {},
                    false,
                    "0.2",
                    "The server is working on your request: the controller is slow or silent "
                    "(raise 'Timeout', or the server's --answer-ms for a slow controller).",
                    "restart"},
        // The server waits for the answer longer than it ever goes between
        // looks while idle: still at work.
        TimeoutCase{"ControllerSlowerThanAnIdleGap",
                    {"--delay-ms", "2500", "--fault-frames", "1"},
                    {"--answer-ms=3000"},
                    false,
                    "2",
                    "The server is working on your request",
                    "restart"},
        TimeoutCase{"StoppedServer",
                    {},
                    {},
                    true,
                    "0.5",
                    "s: it is stopped or hung; restart it.",
                    "working on your request"}),
    [](const ::testing::TestParamInfo<TimeoutCase>& info) { return std::string(info.param.name); });

// The liveness line of a status output ("" when missing), and the ms it
// names.
std::string LiveField(const StatusLines& lines) {
  const auto found = lines.fields.find("Live");
  return found == lines.fields.end() ? std::string() : found->second;
}
long LookedMs(const std::string& live) {
  const std::string looked = "last looked ";
  const std::size_t at = live.find(looked);
  return at == std::string::npos ? -1 : std::stol(live.substr(at + looked.size()));
}

// vantrix_status's struct and printed report, then client --status, of the
// same server: both say live (a look within its slice), then, with the
// server stopped, both say stopped or hung, with how long.
TEST_F(ServerWord, StatusTellsALiveServerFromAStoppedOne) {
  StartRelayWith(RelayConfig{});
  const std::string code =
      "pause(2); s = vantrix_status(); printf('live=%d ms=%d\\n', s.live, s.lastLookedMs);"
      "printed = evalc('vantrix_status'); printf('%s', printed);";
  struct Look {
    bool stopped;
    const char* words;
  };
  for (const Look& look : {Look{false, "yes, last looked "},
                           Look{true, " ms ago: the server is stopped or hung; restart it"}}) {
    if (look.stopped) relay->Server().Signal(SIGSTOP);
    const ProgramResult octave = OctaveBeside(code);
    const ProgramResult client = ClientStatus();
    if (look.stopped) relay->Server().Signal(SIGCONT);
    ASSERT_EQ(octave.exitCode, 0) << octave.err;
    const std::size_t firstEnd = octave.out.find('\n');
    ASSERT_NE(firstEnd, std::string::npos) << octave.out;
    int live = -1;
    long ms = -1;
    ASSERT_EQ(std::sscanf(octave.out.c_str(), "live=%d ms=%ld", &live, &ms), 2) << octave.out;
    EXPECT_EQ(live, look.stopped ? 0 : 1) << octave.out;
    const StatusLines printed = testsupport::ReadStatusLines(octave.out.substr(firstEnd + 1));
    const StatusLines told = testsupport::ReadStatusLines(client.out);
    for (const StatusLines* lines : {&printed, &told}) {
      const std::string field = LiveField(*lines);
      EXPECT_NE(field.find(look.words), std::string::npos) << field;
      const long looked = LookedMs(field);
      if (look.stopped) {
        EXPECT_GE(looked, 2000) << field;
      } else {
        EXPECT_TRUE(looked >= 0 && looked <= 1500) << field;
      }
    }
    if (look.stopped) {
      EXPECT_GE(ms, 2000);
    } else {
      EXPECT_TRUE(ms >= 0 && ms <= 1500) << ms;
    }
  }
  // Woken again, it is live at its next look.
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  const std::string again = LiveField(testsupport::ReadStatusLines(ClientStatus().out));
  EXPECT_EQ(again.rfind("yes, last looked ", 0), 0u) << again;
}

// Right after an exchange longer than its idle gap, the server is back at
// the channel: live, before its next wake.
TEST_F(ServerWord, StatusRightAfterALongExchangeIsLive) {
  RelayConfig config;
  config.emulatorOptions = {"--delay-ms", "1700", "--fault-frames", "1"};
  config.serverOptions = {"--answer-ms=2000"};
  StartRelayWith(config);
  const ProgramResult octave = OctaveBeside(
      ExchangeLines({"[17 1 65 83]"}) +
      "pause(0.1); s = vantrix_status(); printf('live=%d ms=%d\\n', s.live, s.lastLookedMs);");
  ASSERT_EQ(octave.exitCode, 0) << octave.err;
  int live = -1;
  long ms = -1;
  ASSERT_EQ(std::sscanf(octave.out.c_str(), "answer 66\nlive=%d ms=%ld", &live, &ms), 2)
      << octave.out;
  EXPECT_EQ(live, 1) << octave.out;
  EXPECT_LT(ms, 1500) << octave.out;
}

// A status text's lines with what depends on the moment of the look masked:
// the numbers of the Up line's duration and the "last looked" milliseconds. Each keeps its
// newline, so that a missing last one shows.
std::vector<std::string> MomentMasked(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    const std::size_t next = end == std::string::npos ? text.size() : end + 1;
    std::string line = text.substr(start, next - start);
    const std::size_t since = line.find(", since ");
    if (line.rfind("Up:", 0) == 0 && since != std::string::npos) {
      // Its numbers alone: "2 h 03 min 12 s" reads "# h # min # s".
      std::string duration;
      for (std::size_t i = 3; i < since; ++i) {
        const bool digit = line[i] >= '0' && line[i] <= '9';
        if (!digit) duration += line[i];
        if (digit && (duration.empty() || duration.back() != '#')) duration += '#';
      }
      line.replace(3, since - 3, duration);
    }
    const std::string looked = "last looked ";
    const std::size_t at = line.find(looked);
    if (line.rfind("Live:", 0) == 0 && at != std::string::npos) {
      const std::size_t digits = at + looked.size();
      const std::size_t after = line.find_first_not_of("0123456789", digits);
      line.replace(digits, after - digits, "<n>");
    }
    lines.push_back(line);
    start = next;
  }
  return lines;
}

// vantrix_status printed and `client --status`, each at its own look at the
// same record: the same lines, but for the moment's numbers. `marks` are
// texts of the masked lines that show which record was read (and that the
// masks applied).
void ExpectTheClientsText(const ProgramResult& octave, const std::vector<std::string>& marks) {
  const ProgramResult client = testsupport::RunProgram({VANTRIX_CLIENT_PATH, "--status"});
  ASSERT_EQ(octave.exitCode, 0) << octave.err;
  const std::vector<std::string> printed = MomentMasked(octave.out);
  EXPECT_EQ(printed, MomentMasked(client.out)) << octave.out << "\n" << client.out;
  std::string joined;
  for (const std::string& line : printed) joined += line;
  for (const std::string& mark : marks) {
    EXPECT_NE(joined.find(mark), std::string::npos) << mark << " not in\n" << joined;
  }
}

// A live server, after one exchange, and the same server stopped (its look
// overdue).
TEST_F(ServerWord, StatusPrintsTheClientsTextOfARunningServer) {
  StartRelayWith(RelayConfig{});
  struct Look {
    bool stopped;
    std::string code;
    const char* before;  // what Octave prints ahead of the status
    const char* live;
  };
  for (const Look& look :
       {Look{false, ExchangeLines({"[17 1 65 83]"}) + "vantrix_status", "answer 66\n",
             "Live:       yes, last looked <n> ms ago\n"},
        Look{true, "vantrix_status", "",
             "Live:       no, last looked <n> ms ago: the server is stopped or hung; "
             "restart it\n"}}) {
    SCOPED_TRACE(look.stopped ? "stopped" : "live");
    if (look.stopped) {
      relay->Server().Signal(SIGSTOP);
      std::this_thread::sleep_for(std::chrono::milliseconds(2000));
    }
    ProgramResult octave = OctaveBeside(look.code);
    const std::string before = look.before;
    EXPECT_EQ(octave.out.substr(0, before.size()), before) << octave.out;
    octave.out.erase(0, before.size());
    ExpectTheClientsText(octave, {"A server is running on this channel.\n",
                                  "Up:         # s, since ", look.live, "Exchanges:  1 relayed\n"});
    if (look.stopped) relay->Server().Signal(SIGCONT);
  }
}

// No server; a server end that keeps no record; one whose record is of
// 1.2.0, an earlier release; one whose record, of this release, the suite
// writes (a server up for hours).
TEST(ServerWordWithoutARelay, StatusPrintsTheClientsTextWhereNoRecordIsTold) {
  const ProgramResult none = octavetest::Octave("vantrix_status");
  ExpectTheClientsText(none, {"No server is running on this channel.\n"});

  ComConduit server;
  ASSERT_TRUE(server.StartServer(kChannelKey));
  ExpectTheClientsText(octavetest::Octave("vantrix_status"),
                       {"A server is running on this channel; it keeps no state record (an "
                        "earlier release, or it is just starting).\n"});

  ServerStateWriter writer;
  ASSERT_TRUE(writer.Open(kChannelKey, server.Place()));
  ServerState state;
  SetStateText(state.release, sizeof(state.release), "1.2.0");
  state.lastWriteLateMs = 0;  // a word 1.2.0 never wrote
  writer.Publish(state);
  ExpectTheClientsText(
      octavetest::Octave("vantrix_status"),
      {"A server of release 1.2.0, an earlier one, is running on this channel", "\nChannel:    "});

  // A record of this release, of a server up for 2 h 03 min 12 s with a
  // lost port and an error a minute ago (it tells no look: no Live line).
  state.processId = 4242;
  state.lastWriteLateMs = 1000;
  state.lateMs = 1000;
  state.answerMs = 50;
  state.baudRate = 9600;
  state.startedAt = StateSecondsNow() - (2 * 3600 + 3 * 60 + 12);
  state.exchanges = 7;
  state.broken[static_cast<int>(BrokenCause::PortFailed)] = 2;
  state.lastErrorAt = StateSecondsNow() - 60;
  SetStateText(state.port, sizeof(state.port), "/dev/ttyUSB0");
  SetStateText(state.release, sizeof(state.release), VANTRIX_TEST_RELEASE);
  SetStateText(state.lastError, sizeof(state.lastError), "the port failed");
  writer.Publish(state);
  ExpectTheClientsText(octavetest::Octave("vantrix_status"),
                       {"Process:    4242\n",
                        "Port:       /dev/ttyUSB0 (lost: ", "Up:         # h # min # s, since ",
                        "Broken:     2 (port failed 2)\n", ": the port failed\n"});
  writer.Close();
  server.Shutdown();
}

// One broken answer of each cause: vantrix_status prints its count under
// the label `client --status` gives it, and both list the same lines.
struct LabelCase {
  const char* name;
  std::vector<std::string> emulatorOptions;
  const char* request;
  const char* broken;
  const char* clientPost;  // posted with `client -S` before the session; "" for none
};
void PrintTo(const LabelCase& c, std::ostream* os) { *os << c.name; }

class ServerWordLabels : public ServerWord, public ::testing::WithParamInterface<LabelCase> {};

TEST_P(ServerWordLabels, StatusAndClientUseTheSameWords) {
  const LabelCase& c = GetParam();
  RelayConfig config;
  config.emulatorOptions = c.emulatorOptions;
  StartRelayWith(config);
  if (*c.clientPost) {
    ASSERT_EQ(
        testsupport::RunProgram({VANTRIX_CLIENT_PATH, std::string("-S=") + c.clientPost}).exitCode,
        0);
  }
  const ProgramResult octave = OctaveBeside(
      ExchangeLines({c.request}) + "printed = evalc('vantrix_status'); printf('%s', printed);");
  ASSERT_EQ(octave.exitCode, 0) << octave.err;
  const ProgramResult client = ClientStatus();
  const std::size_t firstEnd = octave.out.find('\n');
  ASSERT_NE(firstEnd, std::string::npos) << octave.out;
  const StatusLines printed = testsupport::ReadStatusLines(octave.out.substr(firstEnd + 1));
  const StatusLines told = testsupport::ReadStatusLines(client.out);
  EXPECT_TRUE(printed.wellFormed) << octave.out;
  EXPECT_TRUE(told.wellFormed) << client.out;
  EXPECT_EQ(printed.heading, told.heading);
  std::vector<std::string> printedLabels, toldLabels;
  for (const auto& field : printed.fields) printedLabels.push_back(field.first);
  for (const auto& field : told.fields) toldLabels.push_back(field.first);
  EXPECT_EQ(printedLabels, toldLabels) << octave.out << client.out;
  for (const StatusLines* lines : {&printed, &told}) {
    const auto found = lines->fields.find("Broken");
    ASSERT_NE(found, lines->fields.end());
    EXPECT_EQ(found->second, c.broken);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Causes, ServerWordLabels,
    ::testing::Values(
        LabelCase{"NoAnswer", {"--silent"}, "[17 1 65 83]", "1 (no answer 1)", ""},
        LabelCase{"BrokeOff", {"--partial", "3"}, "[18 2 200 100 64]", "1 (broke off 1)", ""},
        LabelCase{"BadChecksum", {"--bad-checksum"}, "[18 2 200 100 64]", "1 (bad checksum 1)", ""},
        LabelCase{"CountAbove124",
                  {"--oversize", "125", "--pace"},
                  "[18 2 200 100 64]",
                  "1 (count above 124 1)",
                  ""},
        // The console client's message is no request for the controller;
        // the session's own exchange after it is answered.
        LabelCase{"NotForTheController",
                  {},
                  "[17 1 65 83]",
                  "1 (not for the controller 1)",
                  "hello world"}),
    [](const ::testing::TestParamInfo<LabelCase>& info) { return std::string(info.param.name); });

}  // namespace
