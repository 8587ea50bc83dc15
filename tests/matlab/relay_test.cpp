// vantrix against the real server and the emulated controller on a pty:
// the Octave extension inside octave-cli with the native server, and the
// Windows builds in their Wine host with the 32-bit server.exe. Every
// Octave run is a new process, as MATLAB may unload the module between
// calls anyway.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "channel/conduit.h"
#include "object_files.h"
#include "octave_session.h"
#include "relay_fixture.h"

namespace {

using testsupport::ProgramResult;
using testsupport::RelayConfig;
using testsupport::RelayFixture;

const char* const kStartClientFailed = "StartClient() failed.\\n";

using octavetest::Octave;

// One line of vantrix_call / receive_until.
std::string Call(const std::string& printed, int result, const std::string& row,
                 const std::string& size) {
  return "printed=\"" + printed + "\" result=" + std::to_string(result) + " row=" + row +
         " size=" + size + "\n";
}

std::string Posted() { return Call("", 0, "[]", "0x0"); }

class OctaveRelay : public ::testing::Test {
 protected:
  void StartRelay(std::vector<std::string> emulatorOptions = {},
                  std::vector<std::string> serverOptions = {}) {
    RelayConfig config;
    config.emulatorOptions = std::move(emulatorOptions);
    config.serverOptions = std::move(serverOptions);
    relay.reset(new RelayFixture(config));
    ASSERT_TRUE(relay->Start()) << relay->Error() << "\nserver: " << relay->ServerOut()
                                << relay->ServerErr();
  }

  // Runs the code and expects exactly these call lines.
  void ExpectOctave(const std::string& code, const std::string& lines) {
    const ProgramResult octave = Octave(code);
    EXPECT_EQ(octave.exitCode, 0) << octave.err;
    EXPECT_EQ(octave.out, lines) << "standard error: " << octave.err;
  }

  std::unique_ptr<RelayFixture> relay;
};

// The emulator answers a short request with its first payload byte plus one,
// and a long one with head 2, the first payload byte, the count, the payload,
// its checksum and the closing byte 3; the row leaves out the closing byte.
TEST_F(OctaveRelay, ShortAndLongRequestsAreRelayedAndFetched) {
  StartRelay();
  ExpectOctave("vantrix_call(1, [17 1 65 83]); receive_until(66);"
               "vantrix_call(1, [18 2 200 100 64]); receive_until([2 200 2 200 100 246]);",
               Posted() + Call("", 0, "66", "1x1") + Posted() +
                   Call("", 0, "[2 200 2 200 100 246]", "1x6"));
  EXPECT_EQ(relay->Frames(), (std::vector<std::vector<int>>{{17, 1, 65, 83}, {18, 2, 200, 100, 64}}))
      << "the server sends exactly the packages posted";
}

TEST_F(OctaveRelay, LongestRequestIsPostedWhole) {
  StartRelay();
  std::vector<int> request(131, 0);
  request[0] = 18;
  request[1] = 128;
  request[2] = 5;
  request[130] = (18 + 128 + 5) % 256;
  ExpectOctave("p = zeros(1, 131); p(1:3) = [18 128 5]; p(131) = 151; vantrix_call(1, p);",
               Posted());
  ASSERT_TRUE(relay->WaitForFrames(1, 10000));
  EXPECT_EQ(relay->Frames(), std::vector<std::vector<int>>{request});
}

// The server is held (SIGSTOP) with the first request posted, so the ready
// signal is out however slowly Octave runs: a second post is refused and the
// block still holds the first request. Let go, the server relays it to a
// device that stays silent, which makes a reply that fails the reply test.
TEST_F(OctaveRelay, SecondSendBeforeTheReplyIsRefused) {
  StartRelay({"--silent", "--fault-frames", "1"});
  relay->Server().Signal(SIGSTOP);
  ExpectOctave("vantrix_call(1, [17 1 65 83]); vantrix_call(1, [17 1 10 28]); vantrix_call(2);",
               Posted() +
                   Call("Server is not ready. Start the server application.\\n", 2, "[]",
                        "0x0") +
                   Call("", 0, "65", "1x1"));
  relay->Server().Signal(SIGCONT);
  ExpectOctave("receive_until([]);", Call("", 0, "[]", "0x0"));
  // The ready signal follows the stored reply: wait for it, not for a time.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!relay->ReadySignalPending() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ExpectOctave("vantrix_call(1, [17 1 10 28]); receive_until(11);",
               Posted() + Call("", 0, "11", "1x1"));
  EXPECT_EQ(relay->Frames(), (std::vector<std::vector<int>>{{17, 1, 65, 83}, {17, 1, 10, 28}}))
      << "the refused request never reaches the device";
}

TEST_F(OctaveRelay, ShutdownModeEndsTheServer) {
  StartRelay();
  ExpectOctave("vantrix_call(3);", Call("Shutdown requested!!.\\n", 0, "[]", "0x0"));
  const ProgramResult server = relay->WaitForServerExit(10000);
  EXPECT_EQ(server.exitCode, 0) << server.err;
  EXPECT_NE(server.out.find("\nShutdown requested.\n"), std::string::npos) << server.out;
  EXPECT_NE(server.out.find("\nClean exit.\n"), std::string::npos) << server.out;
  // The server closed its objects: no channel to open any more.
  ExpectOctave("vantrix_call(1, [17 1 65 83]); vantrix_call(2); vantrix_call(3);",
               Call(kStartClientFailed, 1, "[]", "0x0") +
                   Call(kStartClientFailed, 1, "[]", "0x0") +
                   Call(kStartClientFailed, 1, "[]", "0x0"));
}

// Where the channel lives: the folder of the block's file.
std::string ChannelFolder() {
  char block[kObjectNameSize];
  FormObjectName(kChannelKey, kMappingLetter, block);
  const std::string file = testsupport::ObjectFile(block);
  return file.substr(0, file.rfind('/'));
}

// vantrix_status in Octave: the struct, and the same state printed, after
// two exchanges, the second answered with a wrong checksum.
TEST_F(OctaveRelay, StatusGivesTheServersStateAsAStructAndPrintsIt) {
  StartRelay({"--bad-checksum"});
  const ProgramResult octave = Octave(
      "vantrix_exchange([17 1 65 83]);"
      "try, vantrix_exchange([18 2 200 100 64]); catch e, printf('%s\\n', e.identifier); end;"
      "s = vantrix_status();"
      "printf('running=%d pid=%d port=%s open=%d release=%s late=%d exchanges=%d\\n',"
      "       s.running, s.processId, s.port, s.portOpen, s.release, s.lateMs, s.exchanges);"
      "printf('broken=%d checksum=%d noAnswer=%d error=%s\\n', s.broken.total,"
      "       s.broken.badChecksum, s.broken.noAnswer, s.lastError);"
      "printf('uptime=%d dates=%d\\n', s.uptime >= 0 && s.uptime < 600,"
      "       abs(s.lastErrorAt - now()) < 10 / 1440 && s.startedAt <= s.lastErrorAt + 1e-5);"
      "printed = evalc('vantrix_status'); printf('%s', printed);");
  EXPECT_EQ(octave.exitCode, 0) << octave.err;
  const std::string pid = std::to_string(relay->Server().Pid());
  const std::string error =
      "the answer's checksum byte is 247, but its bytes give 246: line noise or a faulty "
      "controller; the reply test refuses it.";
  const std::string lines = "vantrix:badReply\nrunning=1 pid=" + pid + " port=" +
                            relay->ServerPortPath() + " open=1 release=" VANTRIX_TEST_RELEASE
                            " late=1000 exchanges=2\n"
                            "broken=1 checksum=1 noAnswer=0 error=" + error + "\n"
                            "uptime=1 dates=1\n"
                            "A server is running on this channel.\n"
                            "Channel:    " + ChannelFolder() + "\n"
                            "Process:    " + pid + "\n"
                            "Port:       " + relay->ServerPortPath() + " (open)\n"
                            "Release:    " VANTRIX_TEST_RELEASE "\n";
  EXPECT_EQ(octave.out.substr(0, lines.size()), lines) << octave.out << octave.err;
  const std::string tail = octave.out.substr(std::min(lines.size(), octave.out.size()));
  EXPECT_NE(tail.find("\nLate bound: 1000 ms\nWait:       50 ms for an answer\n"
                      "Line:       115200 baud, 8N1\nExchanges:  2 relayed\n"
                      "Broken:     1 (bad checksum 1)\nLast error: "),
            std::string::npos)
      << tail;
  EXPECT_NE(tail.find(": " + error + "\n"), std::string::npos) << tail;
}

// A controller at 9600 baud, paced: the longest answer comes whole in the
// wait that follows the rate, and vantrix_status tells that wait and the
// rate, in the struct and printed.
TEST_F(OctaveRelay, StatusTellsTheWaitAndTheRateOfASlowLine) {
  StartRelay({"--pace", "--baud", "9600"}, {"--baud=9600"});
  const ProgramResult octave = Octave(
      "p = [18 120 mod(5:124, 256)]; p(end + 1) = mod(sum(p), 256);"
      "r = vantrix_exchange(p);"
      "printf('%d %d %d %d\\n', numel(r), r(2), r(3), isequal(r(4:123), p(3:122)));"
      "s = vantrix_status();"
      "printf('answerMs=%d baudRate=%d late=%d\\n', s.answerMs, s.baudRate, s.lateMs);"
      "printed = evalc('vantrix_status'); printf('%s', printed);");
  EXPECT_EQ(octave.exitCode, 0) << octave.err;
  const std::string head = "124 5 120 1\nanswerMs=190 baudRate=9600 late=1000\n";
  EXPECT_EQ(octave.out.substr(0, head.size()), head) << octave.out << octave.err;
  EXPECT_NE(octave.out.find("\nLate bound: 1000 ms\nWait:       190 ms for an answer\n"
                            "Line:       9600 baud, 8N1\nExchanges:  1 relayed\n"),
            std::string::npos)
      << octave.out;
}

TEST(OctaveWithoutServer, StatusSaysNoServerRuns) {
  const ProgramResult octave = Octave(
      "s = vantrix_status(); printf('%d %d %d\\n', s.running, isempty(s.processId),"
      "isempty(s.port)); vantrix_status");
  EXPECT_EQ(octave.exitCode, 0) << octave.err;
  EXPECT_EQ(octave.out, "0 1 1\nNo server is running on this channel.\n");
}

TEST(OctaveWithoutServer, SendAndReceiveFailToOpenTheChannel) {
  const ProgramResult octave = Octave(
      "vantrix_call(1, [17 1 65 83]); vantrix_call(2); [r, row] = vantrix(2); "
      "printf('%d %d\\n', r, isempty(row));");
  EXPECT_EQ(octave.exitCode, 0) << octave.err;
  EXPECT_EQ(octave.out, Call(kStartClientFailed, 1, "[]", "0x0") +
                            Call(kStartClientFailed, 1, "[]", "0x0") +
                            "StartClient() failed.\n1 1\n");
}

// The Windows builds of the extension, in their host under Wine, against the
// 32-bit server.exe: post, fetch, shut down (RoundTrip in gateway_test.cpp).
class WineRelay : public ::testing::TestWithParam<const char*> {
 protected:
  // The module's host, of the build this case names, runs the gateway
  // cases that `filter` selects against the relay's server.exe; they must
  // have run (no skip) and passed.
  void RunHostCases(const char* filter) {
    const std::string bits = GetParam();
    const std::string buildDir = bits == "32" ? VANTRIX_WIN32_BUILD_DIR : VANTRIX_WIN64_BUILD_DIR;
    std::string module = "Z:" + buildDir + "/matlab/vantrix.mexw" + bits;
    for (char& c : module) {
      if (c == '/') c = '\\';
    }
    setenv("VANTRIX_RELAY_RUNNING", "1", 1);
    const ProgramResult host = RelayFixture::RunUnderWine(
        {buildDir + "/tests/matlab/mex_host.exe", std::string("--gtest_filter=") + filter, module},
        60000);
    unsetenv("VANTRIX_RELAY_RUNNING");
    EXPECT_EQ(host.exitCode, 0) << host.out << host.err;
    EXPECT_NE(host.out.find("[  PASSED  ] 1 test"), std::string::npos) << host.out;
    EXPECT_EQ(host.out.find("SKIPPED"), std::string::npos) << host.out;
  }

  // The module's host of build `bits` under Wine, running the tick model.
  static std::vector<std::string> HostCommand(const std::string& bits) {
    const std::string buildDir = bits == "32" ? VANTRIX_WIN32_BUILD_DIR : VANTRIX_WIN64_BUILD_DIR;
    std::string module = "Z:" + buildDir + "/matlab/vantrix.mexw" + bits;
    for (char& c : module) {
      if (c == '/') c = '\\';
    }
    return {std::getenv("VANTRIX_WINE_RUN") ? std::getenv("VANTRIX_WINE_RUN") : "wine-run",
            buildDir + "/tests/matlab/mex_host.exe", "--gtest_filter=TickModel.*", module};
  }

  RelayConfig WindowsServer() const {
    RelayConfig config;
    config.windowsServer = true;
    return config;
  }
};

TEST_P(WineRelay, RoundTripThroughServerExe) {
  RelayFixture relay(WindowsServer());
  ASSERT_TRUE(relay.Start()) << relay.Error() << "\nserver: " << relay.ServerOut()
                             << relay.ServerErr();
  RunHostCases("RoundTrip.*");

  EXPECT_EQ(relay.Frames(), (std::vector<std::vector<int>>{{17, 1, 65, 83}, {18, 2, 200, 100, 64}}));
  const ProgramResult server = relay.WaitForServerExit(20000);
  EXPECT_EQ(server.exitCode, 0) << server.out << server.err;
  EXPECT_NE(server.out.find("\nClean exit.\n"), std::string::npos) << server.out;
}

// The exchange mode of the Windows builds against server.exe: twenty
// exchanges, each with its own answer (ExchangeRoundTrip in
// exchange_mode_test.cpp).
TEST_P(WineRelay, ExchangeModeThroughServerExe) {
  RelayFixture relay(WindowsServer());
  ASSERT_TRUE(relay.Start()) << relay.Error() << "\nserver: " << relay.ServerOut()
                             << relay.ServerErr();
  RunHostCases("ExchangeRoundTrip.*");
  EXPECT_TRUE(relay.WaitForFrames(20, 10000));
  EXPECT_EQ(relay.Frames().size(), 20u) << "each request reached the device once";
}

// The same against server.exe with the module's timed waits rounded to
// Windows' default ticks (tick_model_test.cpp): no exchange pays one.
TEST_P(WineRelay, ExchangesPayNoTickAtTheDefaultResolution) {
  RelayFixture relay(WindowsServer());
  ASSERT_TRUE(relay.Start()) << relay.Error() << "\nserver: " << relay.ServerOut()
                             << relay.ServerErr();
  RunHostCases("TickModel.*");
  EXPECT_TRUE(relay.WaitForFrames(51, 10000));
  EXPECT_EQ(relay.Frames().size(), 51u) << "each request reached the device once";
}

// Several sessions waiting at once, after one that was killed inside its
// exchanges (this case's build): under the tick model a lost wake-up is a
// wait that runs out of time, so each host's exchanges must still pay none.
TEST_P(WineRelay, SeveralSessionsWaitAtOnceAfterOneWasKilled) {
  RelayFixture relay(WindowsServer());
  ASSERT_TRUE(relay.Start()) << relay.Error() << "\nserver: " << relay.ServerOut()
                             << relay.ServerErr();
  const std::vector<std::string> environment = {"VANTRIX_RELAY_RUNNING=1",
                                                "VANTRIX_TICK_SESSIONS=3"};
  testsupport::Program killed;
  ASSERT_TRUE(killed.Start(HostCommand(GetParam()), environment));
  ASSERT_TRUE(relay.WaitForFrames(10, 20000)) << killed.Out() << killed.Err();
  killed.Signal(SIGKILL);
  killed.Wait(10000);
  const std::size_t before = relay.Frames().size();

  testsupport::Program hosts[3];
  const char* builds[3] = {"32", "64", GetParam()};
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(hosts[i].Start(HostCommand(builds[i]), environment));
  const std::vector<ProgramResult> results =
      relay.AwaitPrograms({&hosts[0], &hosts[1], &hosts[2]}, 60000);
  for (int i = 0; i < 3; ++i) {
    const ProgramResult& host = results[i];
    EXPECT_EQ(host.exitCode, 0) << "host " << builds[i] << "\n" << host.out << host.err;
    EXPECT_NE(host.out.find("[  PASSED  ] 1 test"), std::string::npos) << host.out;
  }
  // The killed session's last post may still be relayed after the kill.
  EXPECT_TRUE(relay.WaitForFrames(before + 3 * 51, 10000));
  EXPECT_GE(relay.Frames().size(), before + 3 * 51) << "each request reached the device";
  EXPECT_LE(relay.Frames().size(), before + 3 * 51 + 1) << "and only once";
}

// The state mode of the Windows builds reads server.exe's record: its
// process, COM3, one exchange (StatusRoundTrip in status_mode_test.cpp).
TEST_P(WineRelay, StatusThroughServerExe) {
  RelayFixture relay(WindowsServer());
  ASSERT_TRUE(relay.Start()) << relay.Error() << "\nserver: " << relay.ServerOut()
                             << relay.ServerErr();
  RunHostCases("StatusRoundTrip.*");
  EXPECT_EQ(relay.Frames(), (std::vector<std::vector<int>>{{17, 1, 65, 83}}));
}

INSTANTIATE_TEST_SUITE_P(Builds, WineRelay, ::testing::Values("32", "64"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string("mexw") + info.param;
                         });

}  // namespace
