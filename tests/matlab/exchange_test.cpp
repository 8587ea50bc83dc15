// vantrix_exchange and the third output of vantrix inside Octave, against
// the real server with the emulator on a pty (at line speed with --pace):
// several Octave processes at once, device faults, Ctrl-C, a stopped or
// killed server, no server (held_server_end_test.cpp plays the server
// itself). Each Octave run prints one line per exchange
// (tests/matlab/octave/report_exchange.m), and everything the module
// printed would show in between: the runs compare standard output whole.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "channel/conduit.h"
#include "child_process.h"
#include "children_end_with_test.h"
#include "octave_session.h"
#include "interactive_shell.h"
#include "relay_fixture.h"
#include "exchange_in_octave.h"

namespace exchangetest {
namespace {

// The emulator's default answers (tests/matlab/octave/emulator_answer.m)
// to a mixed series at line speed: every exchange gets the answer to its
// own request, and every request reaches the device once, in order.
TEST_F(ExchangeInOctave, PacedMixedSeriesGetsEveryRequestsOwnAnswer) {
  StartRelay({"--pace"});
  const int count = 240;
  const ProgramResult octave = OctaveBeside("exchange_series(240, 12345, 0);");
  EXPECT_EQ(octave.exitCode, 0) << octave.err;
  EXPECT_EQ(LastLine(octave.out), "exchanges 240 wrong 0 errors 0") << octave.err;
  const std::vector<std::vector<int>> requests = PrintedRequests(octave.out);
  ASSERT_EQ(requests.size(), static_cast<std::size_t>(count)) << octave.out;
  int longRequests = 0;
  for (const auto& request : requests) longRequests += request[0] == 18;
  EXPECT_GT(longRequests, count / 5) << "the series mixes long requests in";
  EXPECT_LT(longRequests, count * 4 / 5) << "the series mixes short requests in";

  ASSERT_TRUE(relay->WaitForFrames(requests.size(), 10000));
  EXPECT_EQ(relay->Frames(), requests);
}

// Two sessions share the server: each retries while the other's request is
// in flight, and none fails before its time-out. An answer may be one to
// the other session's request (the block holds one package), never
// anything else. Their first payload bytes differ in parity, so the frame
// log tells whose request each frame was.
TEST_F(ExchangeInOctave, TwoOctaveProcessesAtOnceNeverFail) {
  StartRelay({"--pace"});
  const std::string go = relay->Directory() + "/go";
  const struct {
    int seed, parity, otherSeed;
  } sessions[] = {{111, 0, 222}, {222, 1, 111}};
  Program octave[2];
  for (int s = 0; s < 2; ++s) {
    const std::string code = "exchange_series(120, " + std::to_string(sessions[s].seed) + ", " +
                             std::to_string(sessions[s].parity) + ", " +
                             std::to_string(sessions[s].otherSeed) + ", 120, '" + go + "');";
    ASSERT_TRUE(octave[s].Start(OctaveCommand(code)));
  }
  for (Program& session : octave) {
    ASSERT_TRUE(session.WaitForOutput("ready\n", kOctaveMs)) << session.Out() << session.Err();
  }
  std::ofstream(go).put('\n');

  const std::vector<ProgramResult> results =
      relay->AwaitPrograms({&octave[0], &octave[1]}, kOctaveMs);
  std::vector<std::vector<int>> printed[2];
  for (int s = 0; s < 2; ++s) {
    const ProgramResult& result = results[static_cast<std::size_t>(s)];
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(LastLine(result.out), "exchanges 120 wrong 0 errors 0") << result.err;
    printed[s] = PrintedRequests(result.out);
    ASSERT_EQ(printed[s].size(), 120u);
  }

  ASSERT_TRUE(relay->WaitForFrames(240, 10000));
  std::vector<std::vector<int>> frames[2];
  int turns = 0;
  int previous = -1;
  for (const std::vector<int>& frame : relay->Frames()) {
    ASSERT_GE(frame.size(), 4u);
    const int session = frame[2] % 2;
    frames[session].push_back(frame);
    if (previous >= 0 && session != previous) ++turns;
    previous = session;
  }
  EXPECT_EQ(frames[0], printed[0]) << "each request of the first session reached the device once";
  EXPECT_EQ(frames[1], printed[1]) << "each request of the second session reached the device once";
  EXPECT_GE(turns, 2) << "the two sessions did not exchange at the same time";
}

// Two and four sessions at full speed on one server, each with requests of
// its own (the first payload byte names the session): every answer is the
// one to its own request, hardly any is lost, and no session is starved.
class SessionsInOctave : public ExchangeInOctave, public ::testing::WithParamInterface<int> {};

// The pace of an exchange at full speed, per session: a few ms when no post
// is held. A post held by an awaited mark that nobody clears waits the
// module's 40 ms bound, so a series held on each exchange breaks this well
// before its end; the sessions are ended once the series has had that long.
constexpr std::int64_t kPacePerExchangeMs = 15;
constexpr std::int64_t kSessionStartMs = 20000;

TEST_P(SessionsInOctave, EachSessionGetsItsOwnAnswers) {
  const int sessions = GetParam();
  const int count = sessions == 2 ? 3000 : 1500;
  StartRelay({});
  const std::string go = relay->Directory() + "/go";
  std::vector<Program> octave(static_cast<std::size_t>(sessions));
  for (int s = 0; s < sessions; ++s) {
    const std::string code = "own_answers(" + std::to_string(count) + ", " +
                             std::to_string(1000 + 77 * s) + ", " + std::to_string(s) + ", " +
                             std::to_string(sessions) + ", '" + go + "');";
    ASSERT_TRUE(octave[static_cast<std::size_t>(s)].Start(OctaveCommand(code)));
  }
  for (Program& session : octave) {
    ASSERT_TRUE(session.WaitForOutput("ready\n", kOctaveMs)) << session.Out() << session.Err();
  }
  std::ofstream(go).put('\n');

  std::vector<Program*> programs;
  for (Program& session : octave) programs.push_back(&session);
  const std::vector<ProgramResult> results = relay->AwaitPrograms(
      programs, static_cast<std::uint32_t>(count * kPacePerExchangeMs + kSessionStartMs));
  int lost = 0;
  double fastest = 0, slowest = 0;
  for (int s = 0; s < sessions; ++s) {
    const ProgramResult& result = results[static_cast<std::size_t>(s)];
    ASSERT_FALSE(result.timedOut) << "session " << s << " was ended: its series went slower than "
                                  << kPacePerExchangeMs << " ms per exchange";
    EXPECT_EQ(result.exitCode, 0) << result.err;
    int exchanges = -1, wrong = -1, lostHere = -1, errors = -1;
    double seconds = -1;
    ASSERT_EQ(std::sscanf(LastLine(result.out).c_str(),
                          "exchanges %d wrong %d lost %d errors %d seconds %lf", &exchanges,
                          &wrong, &lostHere, &errors, &seconds),
              5)
        << result.out << result.err;
    EXPECT_EQ(exchanges, count);
    EXPECT_LE(seconds * 1000, static_cast<double>(count * kPacePerExchangeMs))
        << "session " << s << ": more than " << kPacePerExchangeMs << " ms per exchange";
    EXPECT_EQ(wrong, 0) << "session " << s << ": another request's answer\n" << result.err;
    EXPECT_EQ(errors, 0) << "session " << s << "\n" << result.err;
    lost += lostHere;
    if (s == 0 || seconds < fastest) fastest = seconds;
    if (s == 0 || seconds > slowest) slowest = seconds;
  }
  EXPECT_LT(lost * 1000, sessions * count) << lost << " answers lost";
  EXPECT_LE(slowest, 2 * fastest) << "a session was starved: " << fastest << " s against "
                                  << slowest << " s";
  // Each request reached the device once.
  EXPECT_TRUE(relay->WaitForFrames(sessions * count, 10000));
}

INSTANTIATE_TEST_SUITE_P(Several, SessionsInOctave, ::testing::Values(2, 4),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::to_string(info.param) + "Sessions";
                         });

// The loop of vantrix.m's help, at line speed: a fetch before the reply
// finds the request itself (a short request passes the reply test), and
// the loop ends with the device's answer, not the request's echo.
// Ctrl-C in an interactive Octave during an exchange with a device that
// stays silent (the server takes about a second to give up on it): the
// prompt comes back at once, and once the server is done the next exchange
// gets its own answer.
TEST_F(ExchangeInOctave, CtrlCDuringASilentExchangeLeavesTheChannelUsable) {
  StartRelay({"--silent", "--fault-frames", "1"});
  testsupport::InteractiveShell shell;
  ASSERT_NO_FATAL_FAILURE(StartInteractiveOctave(shell));
  ASSERT_TRUE(shell.Type(std::string("addpath('") + VANTRIX_OCTAVE_MEX_DIR +
                         "'); vantrix_exchange([17 1 65 83], 'Timeout', 60)"));
  ASSERT_TRUE(relay->WaitForFrames(1, kOctaveMs)) << shell.Output();
  testsupport::SleepMs(100);

  std::size_t from = shell.Output().size();
  const std::int64_t pressed = testsupport::MonotonicMs();
  ASSERT_TRUE(shell.Press("C-c"));
  ASSERT_TRUE(shell.WaitForText("vantrix-prompt> ", from, 10000)) << shell.Output();
  const std::int64_t back = testsupport::MonotonicMs() - pressed;
  EXPECT_LT(back, 500) << "the prompt came back after " << back << " ms";

  from = shell.Output().size();
  ASSERT_TRUE(shell.Type("answer = vantrix_exchange([17 1 10 28])"));
  EXPECT_TRUE(shell.WaitForText("answer = 11", from, kOctaveMs)) << shell.Output();
  EXPECT_EQ(relay->Frames(), (std::vector<std::vector<int>>{{17, 1, 65, 83}, {17, 1, 10, 28}}));
  shell.Type("exit");
  shell.Stop();
}

TEST_F(ExchangeInOctave, RawThreeOutputLoopGetsTheAnswerNotTheEcho) {
  StartRelay({"--pace"});
  const ProgramResult octave = OctaveBeside("raw_loop(60);");
  EXPECT_EQ(octave.exitCode, 0) << octave.err;
  EXPECT_EQ(octave.out, "raw 60 wrong 0\n") << octave.err;
  EXPECT_TRUE(relay->WaitForFrames(60, 10000));
}

// The third output against the real server: stopped (SIGSTOP) while it
// waits for a request, it leaves the posted request in the block; once it
// runs again it stores the reply.
TEST_F(ExchangeInOctave, ThirdOutputIsZeroUntilTheServerStoresTheReply) {
  StartRelay({});
  relay->Server().Signal(SIGSTOP);
  ProgramResult octave = Octave(
      "r = vantrix(1, [17 1 65 83]); [r2, row, answered] = vantrix(2);"
      "printf('post %d, fetch %d %s %d\\n', r, r2, mat2str(row), answered);",
      kOctaveMs);
  relay->Server().Signal(SIGCONT);
  EXPECT_EQ(octave.out, "post 0, fetch 0 65 0\n") << octave.err;

  octave = Octave(
      "deadline = time() + 10; answered = 0;"
      "while (! answered && time() < deadline) [r, row, answered] = vantrix(2); end;"
      "printf('fetch %d %s %d\\n', r, mat2str(row), answered);"
      "[r, row, answered] = vantrix(2); printf('again %d %s %d\\n', r, mat2str(row), answered);"
      "printed = evalc('[r, row, answered] = vantrix(4);');"
      "printf('version %d %s %d\\n', r, mat2str(row), answered);"
      "printed = evalc('[r, row, answered] = vantrix(3);');"
      "printf('shutdown %d %s %d\\n', r, mat2str(row), answered);",
      kOctaveMs);
  EXPECT_EQ(octave.out,
            "fetch 0 66 1\nagain 0 66 1\nversion 4 [] 0\nshutdown 0 [] 0\n")
      << octave.err;
  EXPECT_EQ(relay->WaitForServerExit(10000).exitCode, 0);
}

// The server killed (SIGKILL) in the middle of an exchange: its names stay,
// but nobody serves them. The exchange that waits for the answer raises
// vantrix:noServer at its next look, long before its time-out; then
// vantrix(2) says "StartClient() failed." as when no server ever ran.
TEST_F(ExchangeInOctave, ServerKilledWhileTheAnswerIsAwaitedIsNoServerAtOnce) {
  // Noise at line speed as the answer: the server reads and drops it for
  // about a second, so the exchange is still waiting when the kill comes.
  StartRelay({"--pace", "--noise", "10000", "--partial", "0", "--fault-frames", "1"});
  Program octave;
  ASSERT_TRUE(octave.Start(OctaveCommand(
      "report_exchange([18 2 200 100 64], 'Timeout', 60);"
      "[r, row] = vantrix(2); printf('receive %d %s\\n', r, mat2str(row));")));
  if (!relay->WaitForServerOutput("[18, 2, 200, 100, 64]\n", kOctaveMs)) {
    const ProgramResult stuck = octave.Wait(1000);
    FAIL() << "no request reached the server: " << relay->ServerOut() << stuck.out << stuck.err;
  }
  testsupport::SleepMs(100);
  relay->Server().Signal(SIGKILL);
  const std::int64_t killedAt = testsupport::MonotonicMs();
  EXPECT_EQ(relay->WaitForServerExit(10000).exitCode, 128 + SIGKILL);
  const bool ended = octave.WaitForOutput("receive ", kOctaveMs);
  const std::int64_t tookMs = testsupport::MonotonicMs() - killedAt;
  const ProgramResult result = octave.Wait(kOctaveMs);
  ASSERT_TRUE(ended) << result.out << result.err;
  EXPECT_EQ(result.out, "error vantrix:noServer\nStartClient() failed.\nreceive 1 []\n")
      << result.err;
  // Generous for a loaded machine; the time-out it no longer waits out is 60 s.
  EXPECT_LT(tookMs, 10000) << "the exchange waited instead of seeing the server gone";
  EXPECT_EQ(RelayFixture::ChannelNamesLeft(), "A3146 B3146 C3146 D3146 E3146 F3146 ")
      << "the names were expected to stay behind the killed server";
}

TEST(NoServerInOctave, ExchangeFailsAtOnceWhateverTheTimeout) {
  // Far beyond the watchdog: an exchange that waited would be killed.
  const ProgramResult octave = Octave(
      "report_exchange([17 1 65 83], 'Timeout', 3600);"
      "report_exchange(vantrix_request(18, 1:128), 'Timeout', 3600);",
      60000);
  EXPECT_FALSE(octave.timedOut);
  EXPECT_EQ(octave.out, "error vantrix:noServer\nerror vantrix:noServer\n") << octave.err;
}

// A case that fails on purpose while an Octave session it started runs,
// with a process of the session's own, and a process it started and never
// waited for: run only by the case after it, as a test program of its own.
TEST(ChildrenEndInOctave, DISABLED_FailsOnPurposeWithASessionRunning) {
  if (!testsupport::RecordingLeftRunning()) GTEST_SKIP() << "run by the next case";
  const char* const forgotten[] = {"600"};
  testsupport::ChildHandle sleeper = testsupport::SpawnChild("/bin/sleep", forgotten, 1);
  ASSERT_NE(sleeper, nullptr);
  testsupport::RecordLeftRunning(testsupport::ProcessIdOf(sleeper));
  Program session;
  ASSERT_TRUE(session.Start(OctaveCommand(
      "printf('%d\\n', system('sleep 600', false, 'async')); fflush(stdout); pause(600);")));
  testsupport::RecordLeftRunning(session.Pid());
  ASSERT_TRUE(session.WaitForOutput("\n", kOctaveMs)) << session.Err();
  testsupport::RecordLeftRunning(std::stoi(session.Out()));
  FAIL() << "on purpose";
}

TEST(ChildrenEndInOctave, AFailedCaseLeavesNoSessionRunning) {
  const testsupport::FailingCaseRun run = testsupport::RunFailingCase(
      "ChildrenEndInOctave.DISABLED_FailsOnPurposeWithASessionRunning", kOctaveMs);
  EXPECT_EQ(run.exitCode, 1) << "the case did not run, or did not fail";
  ASSERT_EQ(run.recorded.size(), 3u) << "the case did not start its processes";
  EXPECT_EQ(run.stillRunning, std::vector<int>{}) << "left running when the case had ended";
  for (int pid : run.recorded) EXPECT_TRUE(testsupport::ProcessEnded(pid)) << "process " << pid;
}

// A faulty device through the real server: the exchange with the fault
// reports vantrix:badReply, and the next one gets its own answer.
struct FaultCase {
  const char* name;
  std::vector<std::string> emulatorOptions;
  const char* code;
  std::string out;
};
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class FaultsInOctave : public ExchangeInOctave,
                       public ::testing::WithParamInterface<FaultCase> {};

TEST_P(FaultsInOctave, FaultyAnswerIsABadReplyAndTheNextExchangeGetsItsOwn) {
  const FaultCase& c = GetParam();
  StartRelay(c.emulatorOptions);
  const ProgramResult octave = OctaveBeside(c.code);
  EXPECT_EQ(octave.exitCode, 0) << octave.err;
  EXPECT_EQ(octave.out, c.out) << octave.err;
}

INSTANTIATE_TEST_SUITE_P(
    Device, FaultsInOctave,
    ::testing::Values(
        FaultCase{"BadChecksum",
                  {"--bad-checksum", "--fault-frames", "1"},
                  "report_exchange([18 2 200 100 64]); report_exchange([18 2 200 100 64]);",
                  kBadReply + kLongAnswer},
        FaultCase{"CountAbove124",
                  {"--oversize", "125", "--fault-frames", "1", "--pace"},
                  "report_exchange([18 2 200 100 64]); report_exchange([17 1 65 83]);",
                  kBadReply + kShortAnswer},
        // A silent device leaves the empty package in the block, not the
        // bytes of an earlier answer.
        FaultCase{"Silent",
                  {"--silent", "--fault-frames", "2"},
                  "report_exchange([17 1 65 83]); report_exchange([18 2 200 100 64]);"
                  "report_exchange([17 1 65 83]);",
                  kBadReply + kBadReply + kShortAnswer},
        // Late answers come while the server drops what the line brings:
        // never the next exchange's answer.
        FaultCase{"QuarterSecondLate",
                  {"--delay-ms", "250", "--fault-frames", "1"},
                  "report_exchange([17 1 65 83]); report_exchange([18 2 200 100 64]);",
                  kBadReply + kLongAnswer},
        FaultCase{"OneSecondLateLong",
                  {"--delay-ms", "1000", "--fault-frames", "1"},
                  "report_exchange([18 2 200 100 64]); report_exchange([17 1 65 83]);",
                  kBadReply + kShortAnswer}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace exchangetest
