// The extension inside one long Octave session, as a MATLAB user has it: a
// hundred thousand calls, the module unloaded and loaded again, and the
// server ending and starting again under it. The session
// (octave/kept_session.m) prints every call and what the process holds;
// this test plays the server's side between its steps and reads the
// session's mappings from /proc while it waits.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kept_helpers.h"
#include "relay_fixture.h"
#include "robust_helpers.h"

namespace robusttest {
namespace {

using testsupport::Program;
using testsupport::ProgramResult;
using testsupport::RelayFixture;

constexpr std::uint32_t kSessionMs = 240000;

// One line of vantrix_call / receive_until.
std::string Call(const std::string& printed, int result, const std::string& row,
                 const std::string& size) {
  return "printed=\"" + printed + "\" result=" + std::to_string(result) + " row=" + row +
         " size=" + size;
}

// A line of print_held.
struct Held {
  int module = -1;
  int channel = -1;
  int descriptors = -1;
  int mappings = -1;
};

bool ParseHeld(const std::string& line, Held* held) {
  return std::sscanf(line.c_str(), "held module=%d channel=%d descriptors=%d mappings=%d",
                     &held->module, &held->channel, &held->descriptors, &held->mappings) == 4;
}

class OctaveSession : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(relay_.Start()) << relay_.Error();
    steps_ = relay_.Directory() + "/steps";
    ASSERT_EQ(mkdir(steps_.c_str(), 0700), 0);
    const std::string code = std::string("addpath('") + VANTRIX_OCTAVE_MEX_DIR + "'); addpath('" +
                             VANTRIX_OCTAVE_SESSION_DIRS + "'); steps = '" + steps_ +
                             "'; kept_session";
    ASSERT_TRUE(octave_.Start({VANTRIX_OCTAVE_CLI, "-q", "--no-gui", "--norc", "--eval", code}));
  }

  // Waits until the session reaches the step.
  bool Reached(const std::string& step) {
    return octave_.WaitForOutput("step " + step + "\n", kSessionMs);
  }
  // Lets the session go on past the step.
  void Release(const std::string& step) { std::ofstream(steps_ + "/" + step).put('\n'); }

  RelayFixture relay_;
  Program octave_;
  std::string steps_;
};

TEST_F(OctaveSession, KeptMappingsFollowTheServerAndGoWithTheModule) {
  ASSERT_TRUE(Reached("exited")) << octave_.Out() << octave_.Err();
  EXPECT_EQ(relay_.WaitForServerExit(kStartMs).exitCode, 0);
  Release("exited");

  ASSERT_TRUE(Reached("restarted")) << octave_.Out() << octave_.Err();
  Program second;
  ASSERT_TRUE(StartAnotherServer(second, relay_)) << second.Out() << second.Err();
  Release("restarted");

  ASSERT_TRUE(Reached("killed")) << octave_.Out() << octave_.Err();
  // What the session maps are the new server's objects, not the old ones.
  const ProcessFigures served = ReadProcessFigures(octave_.Pid());
  EXPECT_FALSE(served.channel.empty());
  EXPECT_EQ(CheckChannelMappings(served), "");
  EXPECT_EQ(served.channelDescriptors, kKeptDescriptors) << "kept with their mappings";
  second.Signal(SIGKILL);
  EXPECT_EQ(second.Wait(kStartMs).exitCode, 128 + SIGKILL);
  Release("killed");

  ASSERT_TRUE(Reached("taken over")) << octave_.Out() << octave_.Err();
  Program third;
  ASSERT_TRUE(StartAnotherServer(third, relay_)) << third.Out() << third.Err();
  Release("taken over");

  const ProgramResult session = octave_.Wait(kSessionMs);
  ASSERT_EQ(session.exitCode, 0) << session.err;
  EXPECT_EQ(session.err, "");
  const ProgramResult end = third.Wait(kStartMs);
  EXPECT_EQ(end.exitCode, 0) << end.err;

  std::vector<std::string> calls;
  std::vector<Held> held;
  std::istringstream lines(session.out);
  for (std::string line; std::getline(lines, line);) {
    Held figures;
    if (ParseHeld(line, &figures)) {
      held.push_back(figures);
    } else {
      calls.push_back(line);
    }
  }
  const std::string posted = Call("", 0, "[]", "0x0");
  const std::string noChannel = Call("StartClient() failed.\\n", 1, "[]", "0x0");
  const std::string shutdown = Call("Shutdown requested!!.\\n", 0, "[]", "0x0");
  const std::vector<std::string> expectedCalls = {
      posted, Call("", 0, "66", "1x1"),
      "100000 receives, 0 wrong",
      "clear vantrix", Call("", 0, "66", "1x1"),
      "clear mex", Call("", 0, "66", "1x1"),
      "clear functions", Call("", 0, "66", "1x1"),
      "200 unloads, 0 wrong",
      shutdown, "step exited", noChannel,
      // The new server's block, as its start left it, not the old reply.
      "step restarted", Call("", 0, "[]", "0x0"), posted, Call("", 0, "11", "1x1"),
      // The objects outlive the killed server, but nobody serves them.
      "step killed", noChannel,
      "step taken over", posted, Call("", 0, "21", "1x1"), shutdown};
  EXPECT_EQ(calls, expectedCalls) << session.out;

  // After the first exchange; after 100000 calls; after each clear and the
  // call that follows; after 200 unloads; after the server's exit; after
  // each new server's first exchange.
  ASSERT_EQ(held.size(), 12u) << session.out;
  const Held first = held[0];
  EXPECT_EQ(first.module, 1);
  EXPECT_GT(first.channel, 0) << "the session keeps no mapping: nothing here is tested";
  const int watchDescriptors = WatchDescriptors();
  int unloads = 0;
  for (std::size_t i = 0; i < held.size(); ++i) {
    const Held& now = held[i];
    // The descriptors kept with their mappings go with them, and the watch
    // with the module.
    EXPECT_EQ(now.descriptors, first.descriptors - (now.channel == 0 ? kKeptDescriptors : 0) -
                                   (now.module == 0 ? watchDescriptors : 0))
        << "held line " << i;
    if (now.module == 0) {
      ++unloads;
      EXPECT_EQ(now.channel, 0) << "held line " << i << ": the mappings outlive the module";
    } else if (i != 9) {
      EXPECT_EQ(now.channel, first.channel) << "held line " << i;
    }
  }
  EXPECT_GT(unloads, 0) << "no clear unloaded the module: its release is not tested";
  // Nothing grows with calls or with loads of the module (Octave itself
  // may let go of a mapping of its own meanwhile).
  EXPECT_LE(held[1].mappings, first.mappings);
  EXPECT_LE(held[8].mappings, held[1].mappings);
  // The first call after the server's exit let go of its objects.
  EXPECT_EQ(held[9].module, 1);
  EXPECT_EQ(held[9].channel, 0);
}

}  // namespace
}  // namespace robusttest
