// vantrix_exchange inside Octave against a server end held by this suite,
// which plays the server as each case needs: one that never gets ready,
// never replies, stores what an unusable answer leaves, goes away, or has
// its reply replaced by a classic post; a killed session's hold-off; a
// sleeping wait; Ctrl-C at the prompt. Each Octave run prints one line per
// exchange (tests/matlab/octave/report_exchange.m).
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
#include "process_watch.h"
#include "relay_fixture.h"
#include "exchange_in_octave.h"

namespace exchangetest {
namespace {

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
    return server.Exchange().TakeRequest(request) && server.Exchange().StoreReply(reply);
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
  ASSERT_TRUE(server.Exchange().StartReplyCount(7000));
  ASSERT_TRUE(server.CauseEvent(ServerReadyEvent));
  Program octave;
  StartAndAwaitRequest(octave, "report_exchange([17 1 65 83], 'Timeout', 10);");
  if (HasFatalFailure()) return;
  octave.Signal(SIGSTOP);
  DataPackage reply = {{0, 1, 66, 0}};
  ASSERT_TRUE(server.Exchange().StoreReply(reply));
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
  if (!server.Exchange().TakeRequest(request)) return {};
  DataPackage reply = {};
  reply.element[1] = 1;
  reply.element[2] = static_cast<std::uint16_t>((request.element[2] + 1) % 256);
  if (!server.Exchange().StoreReply(reply) || !server.CauseEvent(ServerReadyEvent)) return {};
  return std::vector<int>(request.element, request.element + request.element[1] + 3);
}

// A session killed while its reply is awaited: the next session's post
// waits for that fetch no longer than the bound, and every later exchange
// gets its own answer at once.
TEST_F(HeldServerEndInOctave, KilledSessionHoldsTheNextOneUpForTheBoundOnly) {
  ASSERT_TRUE(server.Exchange().StartReplyCount(777));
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
  ASSERT_TRUE(server.Exchange().StartReplyCount(5));
  ASSERT_TRUE(server.CauseEvent(ServerReadyEvent));
  Program octave;
  StartAndAwaitRequest(octave, "report_exchange([17 1 65 83], 'Timeout', 3600);");
  testsupport::SleepMs(200);
  const double before = static_cast<double>(testsupport::ProcessorTimeMs(octave.Pid()));
  const std::int64_t start = testsupport::MonotonicMs();
  testsupport::SleepMs(2000);
  const double used =
      static_cast<double>(testsupport::ProcessorTimeMs(octave.Pid())) - before;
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
  ASSERT_TRUE(server.Exchange().StartReplyCount(99));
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
}  // namespace exchangetest
