// The 32-bit server.exe under Wine, killed (SIGKILL) in the middle of a
// cycle and started again on COM3, still linked to the emulator's terminal.
// Under Win32 the objects live while any process holds a handle: with no
// client holding them they vanish with the server and the new one creates
// them anew; with a client holding them the new one takes them as they are
// (ready signal gone) and brings them to the start state. Either way the
// next post is served. robust_probe.exe is the Windows client.
//
// A restart while a live (suspended) Windows client holds the old server's
// ready signal gives no second one: that client's post comes first. Once it
// is killed, the new server gives the signal again.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>

#include "relay_fixture.h"
#include "robust_helpers.h"
#include "wine_helpers.h"

namespace robusttest {
namespace {

namespace fs = std::filesystem;
using testsupport::Program;
using testsupport::ProgramResult;
using testsupport::RelayConfig;
using testsupport::RelayFixture;

const char kNoObjects[] = "lock=-1 spare=-1 ready=-1 request=-1 flag=-1\n";
// The server's lines, without their line ends (\r\n from server.exe).
const char kHeldAtStart[] =
    "A client took the ready signal before this start: its request comes first.";
const char kReadyRevived[] = "A client ended before posting its request: ready again.";
// Several of the server's looks (one each half second).
constexpr std::uint32_t kSeveralLooksMs = 3000;

struct WineKillCase {
  const char* name;
  bool clientHoldsTheObjects;
};
void PrintTo(const WineKillCase& c, std::ostream* os) { *os << c.name; }

class WineServerKilled : public ::testing::TestWithParam<WineKillCase> {};

TEST_P(WineServerKilled, RestartOnComThreeServesTheNextPost) {
  const WineKillCase& c = GetParam();
  const std::string probe = FromEnvironment("VANTRIX_ROBUST_PROBE");
  if (!WineSuiteReady()) {
    GTEST_SKIP() << "SKIPPED: needs the Wine fixture, server.exe and robust_probe.exe";
  }
  const std::string serverExe = ServerExeName();
  ASSERT_TRUE(WaitUntilNoneRunning(serverExe, 0)) << "a server.exe already runs in the prefix";

  RelayConfig config = WindowsRelayConfig();
  config.emulatorOptions = NoiseOnlyAnswer();
  RelayFixture relay(config);
  ASSERT_TRUE(relay.Start()) << relay.Error();

  Program holder;
  if (c.clientHoldsTheObjects) {
    ASSERT_TRUE(holder.Start({FromEnvironment("VANTRIX_WINE_RUN"), probe, "hold"}));
    ASSERT_TRUE(holder.WaitForOutput("held", kStartMs * 3)) << holder.Out() << holder.Err();
  }

  // A long request answered with noise alone: the server spends up to a
  // second settling the line.
  const ProgramResult posted = Probe({"post", "18,1,5,24"});
  ASSERT_EQ(posted.exitCode, 0) << posted.out << posted.err;
  ASSERT_TRUE(relay.WaitForFrames(1, kStartMs));
  ASSERT_TRUE(relay.WaitForServerOutput("[18, 1, 5, 24]\n\n", kStartMs)) << relay.ServerOut();
  SleepMs(kInsideNoiseMs);

  ASSERT_TRUE(KillWindowsServer(relay));
  const std::vector<Dump> dumps = ParseDumps(relay.ServerOut());
  EXPECT_EQ(CountDumps(dumps, Dump::Reply) + CountDumps(dumps, Dump::Notice), 0u)
      << "the server finished its cycle before it was killed";

  const ProgramResult stale = Probe({"state"});
  EXPECT_EQ(stale.out, c.clientHoldsTheObjects ? "lock=1 spare=0 ready=0 request=0 flag=0\n"
                                               : kNoObjects);

  SleepMs(kNoiseOverMs);  // what the noise left queued, the next request drops
  Program restarted;
  ASSERT_TRUE(RestartWindowsServer(restarted));
  const ProgramResult exchanged = Probe({"exchange", "17,1,65,83"});
  EXPECT_EQ(exchanged.exitCode, 0);
  EXPECT_EQ(exchanged.out, "0 1 66 0\n");
  EXPECT_EQ(Probe({"state"}).out, kWineStartState);
  EXPECT_EQ(relay.Frames(), (std::vector<std::vector<int>>{{18, 1, 5, 24}, {17, 1, 65, 83}}));

  EXPECT_EQ(Probe({"shutdown"}).exitCode, 0);
  const ProgramResult end = restarted.Wait(kStartMs * 3);
  EXPECT_EQ(end.exitCode, 0) << end.err;
  const std::string out = RelayFixture::UnixLineEnds(end.out);
  const std::vector<Dump> served = ParseDumps(out);
  ASSERT_EQ(CountDumps(served, Dump::Request), 1u) << out;
  EXPECT_EQ(served[0].numbers, (std::vector<long>{17, 1, 65, 83}));
  EXPECT_NE(out.find("\nClean exit.\n"), std::string::npos) << out;
  if (c.clientHoldsTheObjects) {
    holder.CloseInput();
    EXPECT_EQ(holder.Wait(kStartMs).exitCode, 0);
  }
  EXPECT_TRUE(WaitUntilNoneRunning(serverExe, kStartMs));
}

INSTANTIATE_TEST_SUITE_P(
    Wine, WineServerKilled,
    ::testing::Values(WineKillCase{"NoClientHoldsTheObjects", false},
                      WineKillCase{"AClientHoldsTheObjects", true}),
    [](const ::testing::TestParamInfo<WineKillCase>& info) {
      return std::string(info.param.name);
    });

TEST(WineServerRestarted, UnderAHeldReadySignalGivesNoSecondOne) {
  if (!WineSuiteReady()) {
    GTEST_SKIP() << "SKIPPED: needs the Wine fixture, server.exe and robust_probe.exe";
  }
  const std::string serverExe = ServerExeName();
  ASSERT_TRUE(WaitUntilNoneRunning(serverExe, 0)) << "a server.exe already runs in the prefix";
  RelayFixture relay(WindowsRelayConfig());
  ASSERT_TRUE(relay.Start()) << relay.Error();
  ASSERT_EQ(Probe({"await"}).out, kWineStartState);

  Program taker;
  ASSERT_TRUE(taker.Start({FromEnvironment("VANTRIX_WINE_RUN"),
                           FromEnvironment("VANTRIX_ROBUST_PROBE"), "take-ready"}));
  ASSERT_TRUE(taker.WaitForOutput("taken", kStartMs * 3)) << taker.Out() << taker.Err();
  const std::vector<pid_t> takers = WineProcessesRunning("robust_probe.exe");
  ASSERT_EQ(takers.size(), 1u);
  kill(takers[0], SIGSTOP);

  ASSERT_TRUE(KillWindowsServer(relay));
  Program restarted;
  ASSERT_TRUE(restarted.Start({FromEnvironment("VANTRIX_WINE_RUN"),
                               RelayFixture::WindowsServerPath(), "-Pcom3"}));
  ASSERT_TRUE(restarted.WaitForOutput(kHeldAtStart, kStartMs * 3))
      << restarted.Out() << restarted.Err();
  SleepMs(kSeveralLooksMs);
  EXPECT_EQ(Probe({"state"}).out, "lock=1 spare=0 ready=0 request=0 flag=0\n")
      << "a second ready signal beside the held one";

  kill(takers[0], SIGKILL);
  taker.Wait(kStartMs);
  ASSERT_TRUE(WaitUntilNoneRunning("robust_probe.exe", kStartMs));
  ASSERT_TRUE(restarted.WaitForOutput(kReadyRevived, kStartMs))
      << restarted.Out();
  const ProgramResult exchanged = Probe({"exchange", "17,1,65,83"});
  EXPECT_EQ(exchanged.exitCode, 0);
  EXPECT_EQ(exchanged.out, "0 1 66 0\n");
  EXPECT_EQ(relay.Frames(), (std::vector<std::vector<int>>{{17, 1, 65, 83}}));

  EXPECT_EQ(Probe({"shutdown"}).exitCode, 0);
  const ProgramResult end = restarted.Wait(kStartMs * 3);
  EXPECT_EQ(end.exitCode, 0) << end.err;
  EXPECT_NE(RelayFixture::UnixLineEnds(end.out).find(kCleanExit), std::string::npos) << end.out;
  EXPECT_TRUE(WaitUntilNoneRunning(serverExe, kStartMs));
}

}  // namespace
}  // namespace robusttest
