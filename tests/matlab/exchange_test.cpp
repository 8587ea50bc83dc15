// vantrix_exchange and the third output of vantrix inside Octave: against
// the real server with the emulator on a pty (at line speed with --pace),
// two Octave processes at once, device faults, no server; and against a
// server end held by this suite, for a server that never gets ready, never
// replies or goes away. Each Octave run prints one line per exchange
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

namespace {

using octavetest::Octave;
using octavetest::OctaveCommand;
using testsupport::Program;
using testsupport::ProgramResult;
using testsupport::RelayConfig;
using testsupport::RelayFixture;

constexpr std::uint32_t kOctaveMs = 120000;

const char* const kShortAnswer = "answer 66 class=double size=1x1\n";
const char* const kLongAnswer = "answer [2 200 2 200 100 246] class=double size=1x6\n";

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// The "request e0 e1 ..." lines of exchange_series, each as its elements.
std::vector<std::vector<int>> PrintedRequests(const std::string& out) {
  std::vector<std::vector<int>> requests;
  for (const std::string& line : Lines(out)) {
    if (line.rfind("request ", 0) != 0) continue;
    std::istringstream elements(line.substr(8));
    std::vector<int> request;
    int element = 0;
    while (elements >> element) request.push_back(element);
    requests.push_back(request);
  }
  return requests;
}

std::string LastLine(const std::string& out) {
  const std::vector<std::string> lines = Lines(out);
  return lines.empty() ? "" : lines.back();
}

// Octave at its prompt in an interactive shell, as a user types into it,
// with a prompt of its own that no output of the session can show.
void StartInteractiveOctave(testsupport::InteractiveShell& shell) {
  testsupport::ShellConfig config;
  // A directory any user may write to: the shell keeps its socket there.
  config.directory = ::testing::TempDir();
  ASSERT_TRUE(shell.Start(config)) << shell.Error();
  std::size_t from = shell.Output().size();
  ASSERT_TRUE(shell.Type(std::string(VANTRIX_OCTAVE_CLI) + " -q --no-gui --norc"));
  ASSERT_TRUE(shell.WaitForText("octave:1> ", from, kOctaveMs)) << shell.Output();
  from = shell.Output().size();
  ASSERT_TRUE(shell.Type("PS1('vantrix-prompt> ')"));
  ASSERT_TRUE(shell.WaitForText("vantrix-prompt> ", from, kOctaveMs)) << shell.Output();
}

class ExchangeInOctave : public ::testing::Test {
 protected:
  void StartRelay(std::vector<std::string> emulatorOptions) {
    RelayConfig config;
    config.emulatorOptions = std::move(emulatorOptions);
    relay.reset(new RelayFixture(config));
    ASSERT_TRUE(relay->Start()) << relay->Error() << "\nserver: " << relay->ServerOut()
                                << relay->ServerErr();
  }

  // Runs Octave on `code` beside the relay.
  ProgramResult OctaveBeside(const std::string& code) {
    Program octave;
    if (!octave.Start(OctaveCommand(code))) return ProgramResult{};
    return relay->AwaitPrograms({&octave}, kOctaveMs)[0];
  }

  std::unique_ptr<RelayFixture> relay;
};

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

const std::string kBadReply = "error vantrix:badReply\n";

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

// This suite holds the server end of the channel itself, and plays the
// server as each case needs.
class HeldServerEndInOctave : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.StartServer(kChannelKey)) << "is another server running?";
  }
  void TearDown() override {
    if (!shutDown) {
      EXPECT_TRUE(server.Shutdown());
    }
  }
  std::vector<int> Stored() {
    DataPackage package = {};
    EXPECT_TRUE(server.GetData(package));
    return std::vector<int>(package.element, package.element + package.element[1] + 3);
  }
  // Starts Octave on `code` and waits until the request it posts arrives.
  void StartAndAwaitRequest(Program& octave, const std::string& code) {
    ASSERT_TRUE(octave.Start(OctaveCommand(code)));
    ASSERT_EQ(server.WaitEvent(RequestEvent, kOctaveMs), WaitTaken)
        << octave.Out() << octave.Err();
  }

  // What the server does with a request it was signalled: takes it (with
  // its tag) and stores the reply to it.
  bool Answer(const DataPackage& reply) {
    DataPackage request = {};
    return server.TakeRequest(request) && server.StoreReply(reply);
  }

  ComConduit server;
  bool shutDown = false;
};

TEST_F(HeldServerEndInOctave, NoReadySignalIsNotReadyAtTheTimeout) {
  const ProgramResult octave =
      Octave("report_exchange([17 1 65 83], 'Timeout', 0.3);", kOctaveMs);
  EXPECT_EQ(octave.out, "error vantrix:notReady\n") << octave.err;
  EXPECT_EQ(server.WaitEvent(RequestEvent, 0), WaitFailed) << "nothing was posted";
  EXPECT_EQ(Stored(), (std::vector<int>{0, 0, 0}));
}

// A classic post (vantrix(1, ...) of another program) replaces the reply
// before the session fetches it: the session is stopped from the moment
// its request arrives until the block holds the other post, so that it
// cannot fetch in between. Its answer was lost: vantrix:lost, never
// vantrix:badReply.
TEST_F(HeldServerEndInOctave, AReplyReplacedByAClassicPostIsLost) {
  ASSERT_TRUE(server.StartReplyCount(7000));
  ASSERT_TRUE(server.CauseEvent(ServerReadyEvent));
  Program octave;
  StartAndAwaitRequest(octave, "report_exchange([17 1 65 83], 'Timeout', 10);");
  if (HasFatalFailure()) return;
  octave.Signal(SIGSTOP);
  DataPackage reply = {{0, 1, 66, 0}};
  ASSERT_TRUE(server.StoreReply(reply));
  DataPackage classic = {{17, 1, 10, 28}};
  ASSERT_TRUE(server.SetData(classic));
  octave.Signal(SIGCONT);
  const ProgramResult result = octave.Wait(kOctaveMs);
  EXPECT_EQ(result.out, "error vantrix:lost\n") << result.err;
}

// The ready signal comes while the exchange tries again; the held end then
// answers like the server: reply stored, ready signal given back.
TEST_F(HeldServerEndInOctave, PostsOnceTheServerGetsReady) {
  Program octave;
  ASSERT_TRUE(octave.Start(OctaveCommand(
      "printf('started\\n'); fflush(stdout); report_exchange([17 1 65 83], 'Timeout', 60);")));
  ASSERT_TRUE(octave.WaitForOutput("started\n", kOctaveMs)) << octave.Err();
  testsupport::SleepMs(300);  // not needed for the result: lets the first tries fail
  ASSERT_TRUE(server.CauseEvent(ServerReadyEvent));
  ASSERT_EQ(server.WaitEvent(RequestEvent, kOctaveMs), WaitTaken) << octave.Err();
  EXPECT_EQ(Stored(), (std::vector<int>{17, 1, 65, 83}));
  DataPackage reply = {{0, 1, 66, 0}};
  ASSERT_TRUE(Answer(reply));
  ASSERT_TRUE(server.CauseEvent(ServerReadyEvent));
  const ProgramResult result = octave.Wait(kOctaveMs);
  EXPECT_EQ(result.out, std::string("started\n") + kShortAnswer) << result.err;
}

TEST_F(HeldServerEndInOctave, NoReplyStoredIsATimeout) {
  ASSERT_TRUE(server.CauseEvent(ServerReadyEvent));
  const ProgramResult octave =
      Octave("report_exchange([18 2 200 100 64], 'Timeout', 0.5);", kOctaveMs);
  EXPECT_EQ(octave.out, "error vantrix:timeout\n") << octave.err;
  EXPECT_EQ(server.WaitEvent(RequestEvent, 0), WaitTaken) << "the request was posted";
  EXPECT_EQ(Stored(), (std::vector<int>{18, 2, 200, 100, 64}));
}

// What the server stores when the device's answer is unusable.
TEST_F(HeldServerEndInOctave, EmptyPackageStoredIsABadReply) {
  ASSERT_TRUE(server.CauseEvent(ServerReadyEvent));
  Program octave;
  StartAndAwaitRequest(octave, "report_exchange([17 1 65 83], 'Timeout', 60);");
  DataPackage empty = {};
  ASSERT_TRUE(Answer(empty));
  ASSERT_TRUE(server.CauseEvent(ServerReadyEvent));
  const ProgramResult result = octave.Wait(kOctaveMs);
  EXPECT_EQ(result.out, kBadReply) << result.err;
}

TEST_F(HeldServerEndInOctave, ServerGoneWhileWaitingIsNoServer) {
  ASSERT_TRUE(server.CauseEvent(ServerReadyEvent));
  Program octave;
  StartAndAwaitRequest(octave, "report_exchange([17 1 65 83], 'Timeout', 3600);");
  ASSERT_TRUE(server.Shutdown());
  shutDown = true;
  const ProgramResult result = octave.Wait(kOctaveMs);
  EXPECT_FALSE(result.timedOut);
  EXPECT_EQ(result.out, "error vantrix:noServer\n") << result.err;
}

// What the server does for one request, from the held end: take it, store
// the emulator's default answer under the next number, give the ready
// signal back. Returns the request.
std::vector<int> AnswerLikeTheServer(ComConduit& server, std::uint32_t timeoutMs) {
  if (server.WaitEvent(RequestEvent, timeoutMs) != WaitTaken) return {};
  DataPackage request = {};
  if (!server.TakeRequest(request)) return {};
  DataPackage reply = {};
  reply.element[1] = 1;
  reply.element[2] = static_cast<std::uint16_t>((request.element[2] + 1) % 256);
  if (!server.StoreReply(reply) || !server.CauseEvent(ServerReadyEvent)) return {};
  return std::vector<int>(request.element, request.element + request.element[1] + 3);
}

// Processor time (user and system) that process `pid` used so far, in ms.
double ProcessorMs(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const std::size_t close = text.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  unsigned long long user = 0, system = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) user = std::stoull(field);
    if (i == 15) system = std::stoull(field);
  }
  return 1000.0 * static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// A session killed while its reply is awaited: the next session's post
// waits for that fetch no longer than the bound, and every later exchange
// gets its own answer at once.
TEST_F(HeldServerEndInOctave, KilledSessionHoldsTheNextOneUpForTheBoundOnly) {
  ASSERT_TRUE(server.StartReplyCount(777));
  ASSERT_TRUE(server.CauseEvent(ServerReadyEvent));
  Program killed;
  StartAndAwaitRequest(killed, "vantrix_exchange([17 1 65 83], 'Timeout', 3600);");
  killed.Signal(SIGKILL);
  killed.Wait(kOctaveMs);
  DataPackage reply = {{0, 1, 66, 0}};
  ASSERT_TRUE(Answer(reply));
  ASSERT_TRUE(server.CauseEvent(ServerReadyEvent));

  Program next;
  ASSERT_TRUE(next.Start(OctaveCommand(
      "for k = 1:5, t = tic; a = vantrix_exchange([17 1 k (18 + k)]); "
      "printf('answer %d took %.3f\\n', a, toc(t)); end")));
  std::vector<std::vector<int>> requests;
  for (int k = 1; k <= 5; ++k) requests.push_back(AnswerLikeTheServer(server, kOctaveMs));
  const ProgramResult result = next.Wait(kOctaveMs);
  ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
  for (int k = 1; k <= 5; ++k) {
    EXPECT_EQ(requests[static_cast<std::size_t>(k - 1)], (std::vector<int>{17, 1, k, 18 + k}));
  }
  double took[5] = {};
  std::istringstream lines(result.out);
  for (int k = 1; k <= 5; ++k) {
    int answer = -1;
    std::string line;
    std::getline(lines, line);
    ASSERT_EQ(std::sscanf(line.c_str(), "answer %d took %lf", &answer, &took[k - 1]), 2)
        << result.out;
    EXPECT_EQ(answer, k + 1) << "its own answer";
  }
  EXPECT_GE(took[0], 0.035) << "the first post waited for the dead session's fetch";
  EXPECT_LT(took[0], 1.0) << "and not much longer than the bound";
}

// A long wait for the reply sleeps: the Octave process uses a few percent of
// a core at most while its exchange waits.
TEST_F(HeldServerEndInOctave, WaitingForTheReplyLeavesTheProcessorAlone) {
  ASSERT_TRUE(server.StartReplyCount(5));
  ASSERT_TRUE(server.CauseEvent(ServerReadyEvent));
  Program octave;
  StartAndAwaitRequest(octave, "report_exchange([17 1 65 83], 'Timeout', 3600);");
  testsupport::SleepMs(200);
  const double before = ProcessorMs(octave.Pid());
  const std::int64_t start = testsupport::MonotonicMs();
  testsupport::SleepMs(2000);
  const double used = ProcessorMs(octave.Pid()) - before;
  const double wall = static_cast<double>(testsupport::MonotonicMs() - start);
  ASSERT_GE(before, 0);
  EXPECT_LT(used, 0.05 * wall) << used << " ms of processor time in " << wall << " ms";
  ASSERT_EQ(AnswerLikeTheServer(server, 0).size(), 0u) << "no second request";
  DataPackage reply = {{0, 1, 66, 0}};
  ASSERT_TRUE(Answer(reply));
  const ProgramResult result = octave.Wait(kOctaveMs);
  EXPECT_EQ(result.out, kShortAnswer) << result.err;
}

// Ctrl-C in an interactive Octave while an exchange waits for its reply:
// the prompt comes back at once, and the next exchange gets its own answer.
TEST_F(HeldServerEndInOctave, CtrlCReturnsToThePromptAndTheChannelStaysUsable) {
  ASSERT_TRUE(server.StartReplyCount(99));
  ASSERT_TRUE(server.CauseEvent(ServerReadyEvent));
  testsupport::InteractiveShell shell;
  ASSERT_NO_FATAL_FAILURE(StartInteractiveOctave(shell));
  std::size_t from = shell.Output().size();
  ASSERT_TRUE(shell.Type(std::string("addpath('") + VANTRIX_OCTAVE_MEX_DIR +
                         "'); vantrix_exchange([17 1 65 83], 'Timeout', 3600)"));
  ASSERT_EQ(server.WaitEvent(RequestEvent, kOctaveMs), WaitTaken) << shell.Output();
  testsupport::SleepMs(300);

  from = shell.Output().size();
  const std::int64_t pressed = testsupport::MonotonicMs();
  ASSERT_TRUE(shell.Press("C-c"));
  ASSERT_TRUE(shell.WaitForText("vantrix-prompt> ", from, 10000)) << shell.Output();
  const std::int64_t back = testsupport::MonotonicMs() - pressed;
  EXPECT_LT(back, 500) << "the prompt came back after " << back << " ms";

  // The interrupted exchange's reply comes late and is never fetched; the
  // next exchange posts all the same and gets its own answer.
  DataPackage late = {{0, 1, 66, 0}};
  ASSERT_TRUE(Answer(late));
  ASSERT_TRUE(server.CauseEvent(ServerReadyEvent));
  from = shell.Output().size();
  ASSERT_TRUE(shell.Type("answer = vantrix_exchange([17 1 10 28])"));
  EXPECT_EQ(AnswerLikeTheServer(server, kOctaveMs), (std::vector<int>{17, 1, 10, 28}));
  EXPECT_TRUE(shell.WaitForText("answer = 11", from, kOctaveMs)) << shell.Output();
  shell.Type("exit");
  shell.Stop();
}

}  // namespace
