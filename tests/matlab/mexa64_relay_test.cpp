// vantrix.mexa64 in its host against the real native server and the
// emulated controller on a pty: post, fetch and shut down through the
// module (RoundTrip in gateway_test.cpp), each frame reaching the device as
// posted, and the server ending cleanly on the module's shutdown request.
// $VANTRIX_MEXA64 names another module (a release's) than this tree's, as
// $VANTRIX_SERVER and $VANTRIX_EMULATOR do for the programs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "relay_fixture.h"

namespace {

using testsupport::ProgramResult;
using testsupport::RelayFixture;

std::string ModulePath() {
  const char* path = std::getenv("VANTRIX_MEXA64");
  return path ? path : VANTRIX_MEXA64;
}

// Runs one case of the module's host against the relay's server: it must
// pass, and not by skipping.
void ExpectHostCasePasses(RelayFixture& relay, const char* filter) {
  testsupport::Program host;
  ASSERT_TRUE(host.Start({VANTRIX_MEXA64_HOST, std::string("--gtest_filter=") + filter,
                          ModulePath()},
                         {"VANTRIX_RELAY_RUNNING=1"}));
  const std::vector<ProgramResult> ended = relay.AwaitPrograms({&host}, 60000);
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0].exitCode, 0) << ended[0].out << ended[0].err;
  EXPECT_NE(ended[0].out.find("[  PASSED  ] 1 test"), std::string::npos) << ended[0].out;
  EXPECT_EQ(ended[0].out.find("SKIPPED"), std::string::npos) << ended[0].out;
}

TEST(Mexa64Relay, RoundTripThroughTheServer) {
  RelayFixture relay;
  ASSERT_TRUE(relay.Start()) << relay.Error() << "\nserver: " << relay.ServerOut()
                             << relay.ServerErr();
  ExpectHostCasePasses(relay, "RoundTrip.*");

  EXPECT_EQ(relay.Frames(), (std::vector<std::vector<int>>{{17, 1, 65, 83}, {18, 2, 200, 100, 64}}));
  const ProgramResult server = relay.WaitForServerExit(20000);
  EXPECT_EQ(server.exitCode, 0) << server.out << server.err;
  EXPECT_NE(server.out.find("\nShutdown requested.\n"), std::string::npos) << server.out;
  EXPECT_NE(server.out.find("\nClean exit.\n"), std::string::npos) << server.out;
}

// The state mode in vantrix.mexa64 reads the native server's record
// (StatusRoundTrip in status_mode_test.cpp).
TEST(Mexa64Relay, StatusThroughTheServer) {
  RelayFixture relay;
  ASSERT_TRUE(relay.Start()) << relay.Error();
  ExpectHostCasePasses(relay, "StatusRoundTrip.*");
  EXPECT_EQ(relay.Frames(), (std::vector<std::vector<int>>{{17, 1, 65, 83}}));
}

}  // namespace
