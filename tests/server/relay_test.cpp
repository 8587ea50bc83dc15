// The relay cycle end to end: the real server on a pty, the emulator on the
// other end, requests posted through the real channel.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "relay_fixture.h"
#include "server_helpers.h"

namespace {

using servertest::ChannelClient;
using servertest::kNotice;
using servertest::Package;
using servertest::ReplyDump;
using servertest::RequestDump;
using servertest::StartupLines;
using servertest::StoredElements;
using testsupport::RelayConfig;
using testsupport::RelayFixture;
using Frames = std::vector<std::vector<int>>;

class Relay : public ::testing::Test {
 protected:
  void Start(std::vector<std::string> emulatorOptions = {},
             std::vector<std::string> serverOptions = {}) {
    RelayConfig config;
    config.emulatorOptions = std::move(emulatorOptions);
    config.serverOptions = std::move(serverOptions);
    relay_ = std::make_unique<RelayFixture>(config);
    ASSERT_TRUE(relay_->Start()) << relay_->Error();
  }
  // Everything the server printed after its start-up lines.
  std::string Dumps() {
    const std::string out = relay_->ServerOut();
    const std::string startup = StartupLines(relay_->TerminalPath());
    EXPECT_EQ(out.substr(0, startup.size()), startup);
    return out.substr(std::min(out.size(), startup.size()));
  }
  std::vector<int> Exchange(const DataPackage& request) {
    DataPackage reply = {};
    EXPECT_TRUE(client_.Exchange(request, reply));
    return StoredElements(reply);
  }
  // A running server is asked to shut down, as a client would.
  void Finish() {
    if (!relay_) return;
    if (relay_->ServerRunning()) {
      EXPECT_TRUE(client_.RequestShutdown());
      const testsupport::ProgramResult end = relay_->WaitForServerExit(10000);
      EXPECT_EQ(end.exitCode, 0) << end.err;
    }
    relay_->Stop();
    relay_.reset();
  }
  void TearDown() override { Finish(); }

  std::unique_ptr<RelayFixture> relay_;
  ChannelClient client_;
};

TEST_F(Relay, ShortExchange) {
  Start();
  EXPECT_EQ(Exchange(Package({17, 1, 5, 23})), (std::vector<int>{0, 1, 6, 0}));
  EXPECT_EQ(relay_->Frames(), (Frames{{17, 1, 5, 23}}));
  EXPECT_EQ(Dumps(), RequestDump(1, {17, 1, 5, 23}) + ReplyDump(1, {6}));
  EXPECT_EQ(relay_->ServerErr(), "");
}

TEST_F(Relay, LongExchangeShowsThePayloadButNotTheLastTailByte) {
  Start({"--long-answer", "7,9,1,2"});
  // Head 7 9 2, tail 1 2, checksum (9 + 2 + 1 + 2) = 14, closing byte 3.
  EXPECT_EQ(Exchange(Package({18, 2, 200, 100, 64})),
            (std::vector<int>{0, 6, 7, 9, 2, 1, 2, 14, 3}));
  EXPECT_EQ(relay_->Frames(), (Frames{{18, 2, 200, 100, 64}}));
  EXPECT_EQ(Dumps(),
            RequestDump(1, {18, 2, 200, 100, 64}) + ReplyDump(1, {7, 9, 2, 1, 2, 14}));
}

TEST_F(Relay, LargestRequestAndLargestLongReply) {
  std::string data = "1";
  for (int i = 2; i <= 124; ++i) data += "," + std::to_string(i);
  Start({"--long-answer", "5,6," + data});
  DataPackage request = {};
  request.element[0] = 18;
  request.element[1] = 128;
  unsigned sum = 18 + 128;
  for (int i = 2; i < 130; ++i) sum += request.element[i] = static_cast<std::uint16_t>(i);
  request.element[130] = static_cast<std::uint16_t>(sum & 0xFF);

  DataPackage reply = {};
  ASSERT_TRUE(client_.Exchange(request, reply));
  EXPECT_EQ(reply.element[1], 128);
  EXPECT_EQ(reply.element[4], 124);
  EXPECT_EQ(reply.element[128], 124);  // the last data byte
  EXPECT_EQ(reply.element[130], 3);    // the closing byte
  EXPECT_EQ(reply.element[131], 0);    // the terminator fills the area
  ASSERT_EQ(relay_->Frames().size(), 1u);
  EXPECT_EQ(relay_->Frames()[0].size(), 131u);
}

TEST_F(Relay, IterationCounterCountsEveryCycleAndOtherCommandsAreNotSent) {
  Start();
  EXPECT_EQ(Exchange(Package({17, 1, 5, 23})), (std::vector<int>{0, 1, 6, 0}));
  // Not a device command: the notice, nothing on the line, the empty
  // package stored.
  EXPECT_EQ(Exchange(Package({72, 2, 105, 33, 242})), (std::vector<int>{0, 0, 0}));
  EXPECT_EQ(Exchange(Package({18, 1, 9, 28})), (std::vector<int>{0, 5, 2, 9, 1, 9, 19, 3}));
  EXPECT_EQ(relay_->Frames(), (Frames{{17, 1, 5, 23}, {18, 1, 9, 28}}));
  EXPECT_EQ(Dumps(), RequestDump(1, {17, 1, 5, 23}) + ReplyDump(1, {6}) +
                         RequestDump(2, {72, 2, 105, 33, 242}) + kNotice +
                         "Cause: the request's command is not 17 or 18, so it was not sent to the "
                         "controller.\n\n" +
                         RequestDump(3, {18, 1, 9, 28}) + ReplyDump(3, {2, 9, 1, 9, 19}));
}

// An answer that does not come is no answer: the notice, and the empty
// package in place of the request.
TEST_F(Relay, SilentDeviceGivesTheNoticeAndTheEmptyPackage) {
  Start({"--silent"});
  EXPECT_EQ(Exchange(Package({17, 1, 5, 23})), (std::vector<int>{0, 0, 0}));
  EXPECT_EQ(Exchange(Package({18, 1, 9, 28})), (std::vector<int>{0, 0, 0}));
  EXPECT_EQ(relay_->Frames(), (Frames{{17, 1, 5, 23}, {18, 1, 9, 28}}));
  const std::string silent =
      "Cause: no answer within 50 ms of the request (--answer-ms), nor within the late bound "
      "(1000 ms): the controller is silent.\n\n";
  EXPECT_EQ(Dumps(), RequestDump(1, {17, 1, 5, 23}) + kNotice + silent +
                         RequestDump(2, {18, 1, 9, 28}) + kNotice + silent);
}

// Only the first answer is late: 80 ms, past the 50 ms read but before the
// next request, which is posted as soon as the first reply is stored. The
// late 6 is cleared off the line before that reply is stored; the next
// exchanges get their own answers.
TEST_F(Relay, LateAnswerNeverReachesTheNextExchange) {
  Start({"--delay-ms", "80", "--fault-frames", "1"});
  const std::vector<int> first = Exchange(Package({17, 1, 5, 23}));
  // A server held up on a loaded machine may still catch the late answer
  // in its own read; then it is the complete answer to its own request.
  EXPECT_TRUE(first == (std::vector<int>{0, 0, 0}) || first == (std::vector<int>{0, 1, 6, 0}))
      << ::testing::PrintToString(first);
  EXPECT_EQ(Exchange(Package({17, 1, 9, 27})), (std::vector<int>{0, 1, 10, 0}));
  EXPECT_EQ(Exchange(Package({17, 1, 20, 38})), (std::vector<int>{0, 1, 21, 0}));
  EXPECT_EQ(relay_->Frames(), (Frames{{17, 1, 5, 23}, {17, 1, 9, 27}, {17, 1, 20, 38}}));
  const std::string dumps = Dumps();
  const std::string second = RequestDump(2, {17, 1, 9, 27});
  ASSERT_NE(dumps.find(second), std::string::npos) << dumps;
  EXPECT_EQ(dumps.substr(dumps.find(second)), second + ReplyDump(2, {10}) +
                                                  RequestDump(3, {17, 1, 20, 38}) +
                                                  ReplyDump(3, {21}));
}

TEST_F(Relay, OversizeCountIsReportedNotCorrectAndItsTailCleared) {
  Start({"--oversize", "130", "--fault-frames", "1"});
  EXPECT_EQ(Exchange(Package({18, 1, 9, 28})), (std::vector<int>{0, 0, 0}));
  // The 132-byte tail was cleared off the line and reported as what it is,
  // no late answer: the next exchange gets its own answer.
  EXPECT_EQ(Exchange(Package({17, 1, 5, 23})), (std::vector<int>{0, 1, 6, 0}));
  const std::string oversize =
      "Cause: the answer announced 130 data bytes, more than the 124 a reply holds; the 132 "
      "byte(s) after its head were dropped.\n\n";
  EXPECT_EQ(Dumps(), RequestDump(1, {18, 1, 9, 28}) + kNotice + oversize +
                         RequestDump(2, {17, 1, 5, 23}) + ReplyDump(2, {6}));
}

// A whole long answer whose checksum byte is wrong is relayed as it came
// (the reply test is the client's), and the console says what is wrong.
TEST_F(Relay, BadChecksumIsRelayedAndNamed) {
  Start({"--bad-checksum", "--fault-frames", "1"});
  EXPECT_EQ(Exchange(Package({18, 1, 9, 28})), (std::vector<int>{0, 5, 2, 9, 1, 9, 20, 3}));
  EXPECT_EQ(Exchange(Package({18, 1, 9, 28})), (std::vector<int>{0, 5, 2, 9, 1, 9, 19, 3}));
  EXPECT_EQ(Dumps(), RequestDump(1, {18, 1, 9, 28}) + ReplyDump(1, {2, 9, 1, 9, 20}) +
                         "Cause: the answer's checksum byte is 20, but its bytes give 19: line "
                         "noise or a faulty controller; the reply test refuses it.\n\n" +
                         RequestDump(2, {18, 1, 9, 28}) + ReplyDump(2, {2, 9, 1, 9, 19}));
}

// --quiet: the dumps of requests and replies go; a notice and its cause,
// the late bytes and the start and end lines stay, after a line that names
// the request's iteration (which the dumps no longer show).
TEST_F(Relay, QuietLeavesOutTheDumpsOnly) {
  Start({"--delay-ms", "300", "--fault-frames", "1"}, {"--quiet"});
  EXPECT_EQ(Exchange(Package({17, 1, 5, 23})), (std::vector<int>{0, 0, 0}));
  EXPECT_EQ(Exchange(Package({17, 1, 9, 27})), (std::vector<int>{0, 1, 10, 0}));
  std::string dumps = Dumps();
  const std::string first = "the first ";
  const std::size_t ms = dumps.find(first);
  ASSERT_NE(ms, std::string::npos) << dumps;
  dumps.replace(ms + first.size(), dumps.find(" ms", ms) - ms - first.size(), "M");
  EXPECT_EQ(dumps, std::string("Iteration 1 (command 17, length 1):\n") + kNotice +
                       std::string("Dropped 1 late byte(s), the first M ms after the request was "
                                   "written.\n\n") +
                       "Cause: no answer within 50 ms of the request (--answer-ms); what came "
                       "later was dropped.\n\n");
  Finish();
}

// --late-ms: the quarantine lasts the bound given, so an answer 1.5 s late
// is dropped before the next request goes out, which gets its own.
TEST_F(Relay, LateBoundIsTheServersOption) {
  Start({"--delay-ms", "1500", "--fault-frames", "1"}, {"--late-ms", "2000", "--quiet"});
  EXPECT_EQ(Exchange(Package({17, 1, 5, 23})), (std::vector<int>{0, 0, 0}));
  EXPECT_EQ(Exchange(Package({17, 1, 9, 27})), (std::vector<int>{0, 1, 10, 0}));
  const std::string dumps = Dumps();
  EXPECT_NE(dumps.find("Dropped 1 late byte(s), the first 1"), std::string::npos) << dumps;
  Finish();
  // With the bound at its default the late answer still comes while the
  // next request waits, ahead of that one's own: both are lost.
  Start({"--delay-ms", "1500", "--fault-frames", "1"}, {"--quiet"});
  EXPECT_EQ(Exchange(Package({17, 1, 5, 23})), (std::vector<int>{0, 0, 0}));
  EXPECT_EQ(Exchange(Package({17, 1, 9, 27})), (std::vector<int>{0, 0, 0}));
}

// --log: every console line of both streams, each with its date and time,
// the empty lines between messages left out.
TEST_F(Relay, LogFileHasEveryLineTimestamped) {
  const std::string log = testing::TempDir() + "/vantrix-server-" + std::to_string(getpid()) + ".log";
  std::remove(log.c_str());
  Start({"--silent"}, {"--log", log});
  EXPECT_EQ(Exchange(Package({17, 1, 5, 23})), (std::vector<int>{0, 0, 0}));
  Finish();
  std::ifstream file(log);
  std::vector<std::string> lines;
  for (std::string line; std::getline(file, line);) lines.push_back(line);
  std::remove(log.c_str());
  const std::vector<std::string> expected = {
      "Port: " + std::string("PORT"),
      "Baud rate: 115200",
      "Startup done.",
      "After 1 iteration(s), Content in Shared memory (before data ",
      "is written to LCD buffer): ",
      "[17, 1, 5, 23]",
      "Data in Shared memory will not be written to the LCD buffer ",
      "because the data package is not correct!!! ",
      "Cause: no answer within 50 ms of the request (--answer-ms), nor within the late bound "
      "(1000 ms): the controller is silent.",
      "Shutdown requested.",
      "Clean exit.",
  };
  ASSERT_EQ(lines.size(), expected.size()) << ::testing::PrintToString(lines);
  // "2026-12-21 18:40:02.125 ": digits where the pattern has 9.
  const std::string stamp = "9999-99-99 99:99:99.999 ";
  for (std::size_t i = 0; i < lines.size(); ++i) {
    ASSERT_GT(lines[i].size(), stamp.size()) << lines[i];
    for (std::size_t k = 0; k < stamp.size(); ++k) {
      const bool digit = std::isdigit(static_cast<unsigned char>(lines[i][k])) != 0;
      ASSERT_TRUE(stamp[k] == '9' ? digit : lines[i][k] == stamp[k]) << lines[i];
    }
    const std::string text = lines[i].substr(stamp.size());
    if (i == 0) {
      EXPECT_EQ(text.rfind("Port: /", 0), 0u) << text;
    } else {
      EXPECT_EQ(text, expected[i]);
    }
  }
}

TEST_F(Relay, PartialAndExtraBytes) {
  // A long answer cut after its head: the first tail read finds nothing and
  // ends it. Head 7 9 1, one data byte 1, checksum 11, closing byte 3.
  Start({"--long-answer", "7,9,1", "--partial", "3", "--fault-frames", "1"});
  EXPECT_EQ(Exchange(Package({18, 1, 9, 28})), (std::vector<int>{0, 0, 0}));
  EXPECT_EQ(Exchange(Package({18, 1, 9, 28})), (std::vector<int>{0, 5, 7, 9, 1, 1, 11, 3}));
  EXPECT_EQ(Dumps(), RequestDump(1, {18, 1, 9, 28}) + kNotice +
                         "Cause: the answer broke off after 3 of its 6 bytes.\n\n" +
                         RequestDump(2, {18, 1, 9, 28}) + ReplyDump(2, {7, 9, 1, 1, 11}));
  Finish();

  // Two extra bytes right behind a complete answer: the line is out of
  // step, so the answer is not relayed; the next request gets its own.
  Start({"--extra", "2", "--fault-frames", "1"});
  EXPECT_EQ(Exchange(Package({17, 1, 5, 23})), (std::vector<int>{0, 0, 0}));
  EXPECT_EQ(Exchange(Package({17, 1, 9, 27})), (std::vector<int>{0, 1, 10, 0}));
  EXPECT_EQ(Dumps(), RequestDump(1, {17, 1, 5, 23}) + kNotice +
                         "Cause: 2 byte(s) followed the answer at once: line noise, or an earlier "
                         "request's answer, so the line was waited quiet.\n\n" +
                         RequestDump(2, {17, 1, 9, 27}) + ReplyDump(2, {10}));
}

TEST_F(Relay, RequestTooLongForTheBlockEndsTheServerWithoutTheShutdownSequence) {
  Start();
  {
    // A writer that ignores the length limit, straight into the block.
    ComConduit rogue;
    ASSERT_TRUE(rogue.StartClient(kChannelKey));
    ASSERT_EQ(rogue.WaitEvent(ServerReadyEvent, 5000), WaitTaken);
    rogue.GetBlock()->package[0] = 17;
    rogue.GetBlock()->package[1] = 200;
    ASSERT_TRUE(rogue.CauseEvent(RequestEvent));
    rogue.Shutdown();
  }
  const testsupport::ProgramResult end = relay_->WaitForServerExit(10000);
  EXPECT_EQ(end.exitCode, 1);
  EXPECT_EQ(end.out, StartupLines(relay_->TerminalPath()));
  EXPECT_EQ(end.err, "GetData() failed.\n");
  EXPECT_TRUE(relay_->Frames().empty());
}

}  // namespace
