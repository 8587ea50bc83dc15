// The server's state as `client --status` tells it: the real server on a
// pty with the emulator, the real client as a process.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "object_files.h"
#include "relay_fixture.h"
#include "server_helpers.h"
#include "status_lines.h"

namespace {

using servertest::ChannelClient;
using servertest::Package;
using testsupport::ProgramResult;
using testsupport::RelayConfig;
using testsupport::RelayFixture;
using testsupport::StatusLines;

constexpr std::uint32_t kTimeoutMs = 20000;
const char kRunning[] = "A server is running on this channel.";

ProgramResult RunStatus() { return testsupport::RunProgram({VANTRIX_CLIENT_PATH, "--status"}); }

void StopServer(RelayFixture& relay) {
  ChannelClient client;
  EXPECT_TRUE(client.RequestShutdown());
  EXPECT_EQ(relay.WaitForServerExit(kTimeoutMs).exitCode, 0);
}

TEST(ServerStatus, WithoutAServerSaysNoneRunsAndExitsOne) {
  RelayFixture::RetireChannelNames();
  const ProgramResult status = RunStatus();
  EXPECT_EQ(status.exitCode, 1);
  EXPECT_EQ(status.out, "No server is running on this channel.\n");
  EXPECT_EQ(status.err, "");

  // Nor after a server has ended: its record stays behind in no name.
  RelayFixture relay;
  ASSERT_TRUE(relay.Start()) << relay.Error();
  EXPECT_EQ(RunStatus().exitCode, 0);
  StopServer(relay);
  const ProgramResult after = RunStatus();
  EXPECT_EQ(after.exitCode, 1);
  EXPECT_EQ(after.out, "No server is running on this channel.\n");
}

struct StatusCase {
  const char* name;
  std::vector<std::string> emulatorOptions;
  std::vector<std::string> serverOptions;
  std::vector<int> request;  // after one answered exchange
  const char* lateBound;
  const char* broken;
  // The last error's text after its time; "" for none.
  const char* lastError;
  // The answer wait and the line's rate, as the server set them.
  const char* wait = "50 ms for an answer";
  const char* line = "115200 baud, 8N1";
};
void PrintTo(const StatusCase& c, std::ostream* os) { *os << c.name; }

class ServerStatusAfter : public ::testing::TestWithParam<StatusCase> {};

// Every line: the process and port of this server, its release, the
// exchanges, the broken answers by cause and the last error with its time.
TEST_P(ServerStatusAfter, TellsProcessPortReleaseCountsAndLastError) {
  const StatusCase& c = GetParam();
  RelayConfig config;
  config.emulatorOptions = c.emulatorOptions;
  config.serverOptions = c.serverOptions;
  RelayFixture relay(config);
  ASSERT_TRUE(relay.Start()) << relay.Error();
  ChannelClient client;
  DataPackage reply = {};
  if (c.emulatorOptions.empty()) {
    ASSERT_TRUE(client.Exchange(Package({17, 1, 5, 23}), reply));
    EXPECT_EQ(reply.element[2], 6);
  }
  DataPackage request = {};
  for (std::size_t i = 0; i < c.request.size(); ++i) {
    request.element[i] = static_cast<std::uint16_t>(c.request[i]);
  }
  ASSERT_TRUE(client.Exchange(request, reply));

  const ProgramResult status = RunStatus();
  EXPECT_EQ(status.exitCode, 0) << status.err;
  EXPECT_EQ(status.err, "");
  const StatusLines lines = testsupport::ReadStatusLines(status.out);
  EXPECT_EQ(lines.heading, kRunning);
  EXPECT_TRUE(lines.wellFormed) << status.out;
  auto field = [&lines](const char* label) {
    const auto found = lines.fields.find(label);
    return found == lines.fields.end() ? std::string("<missing>") : found->second;
  };
  EXPECT_EQ(field("Process"), std::to_string(relay.Server().Pid()));
  EXPECT_EQ(field("Port"), relay.ServerPortPath() + " (open)");
  EXPECT_EQ(field("Release"), VANTRIX_TEST_RELEASE);
  // Seconds: the test's own run is shorter than a minute.
  const std::string up = field("Up");
  const std::size_t since = up.find(" s, since ");
  EXPECT_TRUE(since != std::string::npos && since > 0 &&
              up.find_first_not_of("0123456789") == since &&
              testsupport::IsStatusTime(up.substr(since + 10)))
      << up;
  EXPECT_EQ(field("Late bound"), c.lateBound);
  EXPECT_EQ(field("Wait"), c.wait);
  EXPECT_EQ(field("Line"), c.line);
  EXPECT_EQ(testsupport::RelayedCount(lines), c.emulatorOptions.empty() ? 2 : 1) << status.out;
  EXPECT_EQ(field("Broken"), c.broken);
  if (*c.lastError == '\0') {
    EXPECT_EQ(field("Last error"), "none");
  } else {
    const std::string error = field("Last error");
    EXPECT_TRUE(testsupport::IsStatusTime(error.substr(0, 19))) << error;
    EXPECT_EQ(error.substr(19), std::string(": ") + c.lastError);
  }
  // Where the channel lives: the folder of the block's file.
  char block[kObjectNameSize];
  FormObjectName(kChannelKey, kMappingLetter, block);
  const std::string file = testsupport::ObjectFile(block);
  EXPECT_EQ(field("Channel"), file.substr(0, file.rfind('/'))) << status.out;
  // The server is live: it looked at the channel within its slice.
  const std::string live = field("Live");
  const std::string looked = "yes, last looked ";
  EXPECT_TRUE(live.rfind(looked, 0) == 0 && live.size() > looked.size() + 7 &&
              live.compare(live.size() - 7, 7, " ms ago") == 0 &&
              std::stoul(live.substr(looked.size())) <= 1500)
      << live;
  EXPECT_EQ(lines.fields.size(), 12u) << status.out;
  StopServer(relay);
}

INSTANTIATE_TEST_SUITE_P(
    ServerStatus, ServerStatusAfter,
    ::testing::Values(
        StatusCase{"Answers", {}, {"--late-ms=1500"}, {18, 2, 200, 100, 64}, "1500 ms", "0", ""},
        StatusCase{"ACommandNotForTheController", {}, {}, {5, 0, 5}, "1000 ms",
                   "1 (not for the controller 1)",
                   "the request's command is not 17 or 18, so it was not sent to the "
                   "controller."},
        StatusCase{"ASilentController", {"--silent"}, {"--late-ms=200"}, {17, 1, 5, 23}, "200 ms",
                   "1 (no answer 1)",
                   "no answer within 50 ms of the request (--answer-ms), nor within the late "
                   "bound (200 ms): the controller is silent."},
        // A slow line: the wait not given follows the rate.
        StatusCase{"ASlowLine", {"--pace", "--baud", "9600"}, {"--baud=9600"},
                   {18, 2, 200, 100, 64}, "1000 ms", "0", "", "190 ms for an answer",
                   "9600 baud, 8N1"},
        // A rate termios has no constant for, and a wait given.
        StatusCase{"ANonStandardRateAndAWait", {"--pace", "--baud", "250000"},
                   {"--baud=250000", "--answer-ms=120"}, {17, 1, 5, 23}, "1000 ms", "0", "",
                   "120 ms for an answer", "250000 baud, 8N1"}),
    [](const ::testing::TestParamInfo<StatusCase>& info) { return std::string(info.param.name); });

// A look takes no lock and posts nothing: exchanges in a loop all get their
// own answers while the status is read over and over, and the counts it
// tells only grow, up to the loop's last exchange.
TEST(ServerStatus, ReadDuringAnExchangeLoopDisturbsNoExchange) {
  RelayConfig config;
  config.serverOptions = {"--quiet"};
  RelayFixture relay(config);
  ASSERT_TRUE(relay.Start()) << relay.Error();
  // At least this many exchanges, and on until the status was read this
  // many times while they ran (a fast relay ends 300 exchanges before one
  // client process has started).
  constexpr int kExchanges = 300;
  constexpr int kLooks = 3;
  constexpr int kMostExchanges = 200000;
  std::atomic<bool> done{false};
  std::atomic<int> looksDuringTheLoop{0};
  std::atomic<int> exchanged{0};
  std::vector<std::string> wrong;
  std::thread loop([&] {
    ChannelClient client;
    int i = 0;
    for (; i < kMostExchanges && (i < kExchanges || looksDuringTheLoop.load() < kLooks); ++i) {
      const int value = i % 200;
      DataPackage reply = {};
      if (!client.Exchange(Package({17, 1, value, (18 + value) % 256}), reply) ||
          reply.element[0] != 0 || reply.element[1] != 1 || reply.element[2] != value + 1) {
        wrong.push_back("exchange " + std::to_string(i));
      }
    }
    exchanged = i;
    done = true;
  });
  long last = -1;
  while (!done) {
    const ProgramResult status = RunStatus();
    const long relayed = testsupport::RelayedCount(testsupport::ReadStatusLines(status.out));
    EXPECT_EQ(status.exitCode, 0) << status.out << status.err;
    EXPECT_GE(relayed, last) << status.out;
    last = relayed;
    if (!done) ++looksDuringTheLoop;
  }
  loop.join();
  EXPECT_TRUE(wrong.empty()) << wrong.size() << " wrong, the first: " << wrong.front();
  EXPECT_GE(looksDuringTheLoop.load(), kLooks);
  const ProgramResult final = RunStatus();
  EXPECT_EQ(testsupport::RelayedCount(testsupport::ReadStatusLines(final.out)), exchanged.load())
      << final.out;
  EXPECT_NE(final.out.find("\nBroken:     0\n"), std::string::npos) << final.out;
  EXPECT_EQ(relay.Frames().size(), static_cast<std::size_t>(exchanged.load()));
  StopServer(relay);
}

// A port that went away: told as lost, with the port's failure as the last
// error, and as open again once it is back.
TEST(ServerStatus, TellsAPortLostAndOpenAgain) {
  RelayConfig config;
  config.throughLink = true;
  RelayFixture relay(config);
  ASSERT_TRUE(relay.Start()) << relay.Error();
  ChannelClient client;
  DataPackage reply = {};
  relay.LoseEmulator();
  ASSERT_TRUE(client.Exchange(Package({17, 1, 5, 23}), reply));
  StatusLines lost = testsupport::ReadStatusLines(RunStatus().out);
  EXPECT_EQ(lost.fields["Port"], relay.ServerPortPath() + " (lost: opened again before each request)");
  EXPECT_NE(lost.fields["Broken"].find("port failed 1"), std::string::npos) << lost.fields["Broken"];
  // The failure with the system's words for its number.
  EXPECT_NE(lost.fields["Last error"].find(": can't write to the com port: WriteFile failed with "
                                           "error 5: Input/output error"),
            std::string::npos)
      << lost.fields["Last error"];

  ASSERT_TRUE(relay.BringEmulatorBack()) << relay.Error();
  ASSERT_TRUE(client.Exchange(Package({17, 1, 5, 23}), reply));
  EXPECT_EQ(reply.element[2], 6);
  StatusLines back = testsupport::ReadStatusLines(RunStatus().out);
  EXPECT_EQ(back.fields["Port"], relay.ServerPortPath() + " (open)");
  EXPECT_EQ(testsupport::RelayedCount(back), 2);
  StopServer(relay);
}

}  // namespace
