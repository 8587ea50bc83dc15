// The server's command line: which port each form selects, and what the
// program prints and returns for it.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include <string>
#include <vector>

#include "relay_fixture.h"
#include "server/command_line.h"
#include "server_helpers.h"

namespace {

using testsupport::RelayFixture;
using testsupport::RunProgram;

// One row of the table that the first test walks. The expected outcome lies in two fields: a port
// means the line must be accepted with that port and no error, while a null port means it must not
// run, and `refused` then tells whether an error text has to come with it.
struct CommandLineCase {
  // Without the program name, which the test puts in front.
  std::vector<std::string> arguments;
  const char* port;  // nullptr: the usage text (or, with `refused`, an error)
  bool refused = false;  // a refused port value, or an option wrongly given
};

// Puts each argument in brackets so that an empty one still shows in a failure message: -X, --,
// and an empty string give [-X][--][], while no arguments at all give (none).
std::string Describe(const std::vector<std::string>& arguments) {
  std::string text;
  for (const std::string& a : arguments) text += "[" + a + "]";
  return text.empty() ? "(none)" : text;
}

const CommandLineCase kCases[] = {
    {{}, nullptr},
    {{"-Pcom3"}, "COM3"},
    {{"-P=com3"}, "COM3"},
    {{"--p=COM3"}, "COM3"},
    {{"P=COM3"}, "COM3"},
    {{"-P=com12"}, "COM12"},  // every digit: no port is cut short
    {{"-PCOM256"}, "COM256"},
    {{"-PCOM257"}, nullptr, true},
    {{"-PCOM7x"}, nullptr, true},
    {{"-P=COMA"}, nullptr, true},
    {{"-P=com012"}, nullptr, true},
    {{"-P==com3"}, nullptr, true},  // only one '=' is skipped
    {{"-P=Com3"}, nullptr, true},
    {{"-P=com"}, nullptr, true},
    {{"-P"}, nullptr, true},
    {{"-Pcom0"}, nullptr, true},
    {{"-X"}, nullptr},
    {{"-X", "--", ""}, nullptr},
    {{"-Pcom2", "-Pcom5"}, "COM5"},
    {{"-Pxyz", "-Pcom5"}, nullptr, true},  // stops at the first bad value
    {{"-Pcom5", "-Pxyz"}, nullptr, true},
    {{"-X=1", "--", "-Pcom4", "-Q"}, "COM4"},
    {{"-P=/dev/pts/7"}, "/dev/pts/7"},  // device paths: POSIX only
    {{"-P=ttyUSB0"}, "/dev/ttyUSB0"},   // a device name, in /dev
    {{"-Pcom3", "-P/dev/x"}, "/dev/x"},
    {{"-P/dev/x", "-Pcom3"}, "COM3"},
    {{"-P/dev/x", "-Pcom0"}, nullptr, true},
    {{"-Pdev/x"}, nullptr, true},
    {{"-Ptty"}, nullptr, true},
    {{"-Ptty/x"}, nullptr, true},
    // The GNU long forms.
    {{"--port=COM3"}, "COM3"},
    {{"--port", "com3"}, "COM3"},
    {{"--port", "-x"}, nullptr, true},  // the next argument is the value
    {{"--por=COM4"}, "COM4"},
    {{"--port=ttyACM1", "--quiet"}, "/dev/ttyACM1"},
    {{"-Pcom3", "--late-ms", "2500", "--log", "server.log"}, "COM3"},
    {{"--port"}, nullptr, true},
    {{"--port="}, nullptr, true},
    {{"--shutdown", "-Pcom3"}, nullptr, true},
    {{"-Pcom3", "--xyz"}, nullptr, true},
    {{"-Pcom3", "--quiet=1"}, nullptr, true},
    {{"-Pcom3", "--late-ms=99"}, nullptr, true},
    {{"-Pcom3", "--late-ms=10001"}, nullptr, true},
    {{"-Pcom3", "--late-ms=1s"}, nullptr, true},
    {{"-Pcom3", "--late-ms="}, nullptr, true},
    {{"-Pcom3", "--answer-ms", "300"}, "COM3"},
    {{"-Pcom3", "--answer-ms=0"}, nullptr, true},
    {{"-Pcom3", "--answer-ms=10001"}, nullptr, true},
    {{"-Pcom3", "--answer-ms=-5"}, nullptr, true},
    {{"-Pcom3", "--answer-ms="}, nullptr, true},
    {{"-Pcom3", "--answer-ms=2000", "--late-ms=1500"}, nullptr, true},
    {{"-Pcom3", "--log="}, nullptr, true},
    {{"-Pcom3", "--baud", "9600"}, "COM3"},
    {{"-Pcom3", "--baud="}, nullptr, true},
    {{"-Pcom3", "--baud"}, nullptr, true},
    // -P with its value in the next word, as --port takes it.
    {{"-P", "COM3"}, "COM3"},
    {{"-p", "com4"}, "COM4"},
    {{"--P", "com5"}, "COM5"},
    {{"-P", "ttyUSB0", "--quiet"}, "/dev/ttyUSB0"},
    {{"-P", "/dev/pts/7"}, "/dev/pts/7"},
    {{"-Pcom2", "-P", "com6"}, "COM6"},
    {{"-P", "-X"}, nullptr, true},  // an option is no port
    {{"-P", "--quiet"}, nullptr, true},
    {{"-P", "Com3"}, nullptr, true},
    {{"-P=", "com3"}, nullptr, true},  // '=' given: the value is empty, com3 a stray word
    // A word that is no option is ignored, as the classic letter rule has it.
    {{"-Pcom3", "COM4"}, "COM3"},
    {{"-P", "COM3", "extra"}, "COM3"},
    {{"--port", "COM3", "COM4"}, "COM3"},
    {{"hello"}, nullptr},
    {{"P=COM3", "pcom4"}, "COM4"},  // bare words of the letter P stay the port option
};

TEST(ServerCommandLine, SelectsThePortOrAsksForTheUsageText) {
  for (const CommandLineCase& c : kCases) {
    // The array holds bare pointers into the strings of the row, so it must not outlive them; the
    // table is static, which keeps them valid through the call.
    std::vector<const char*> argv = {"server"};
    for (const std::string& a : c.arguments) argv.push_back(a.c_str());
    // Fresh for each row, so a port or an error from one row can't pass for the result of the
    // next.
    ServerOptions options;
    std::string error;
    const CommandLineOutcome outcome =
        ReadCommandLine(static_cast<int>(argv.size()), argv.data(), true, options, error);
    if (c.port) {
      EXPECT_EQ(outcome, CommandLineOutcome::Run) << Describe(c.arguments) << ": " << error;
      EXPECT_EQ(options.port, c.port) << Describe(c.arguments);
      EXPECT_EQ(error, "") << Describe(c.arguments);
    } else {
      // Either outcome will do here; the error text tells the two kinds of row apart. For -X it
      // must be empty, for -Pcom0 it must not.
      EXPECT_TRUE(outcome == CommandLineOutcome::Usage || outcome == CommandLineOutcome::Refused)
          << Describe(c.arguments);
      EXPECT_EQ(error.empty(), !c.refused) << Describe(c.arguments) << ": " << error;
    }
  }
}

TEST(ServerCommandLine, ReadsTheConsoleLogAndLateBoundOptions) {
  // Six entries for four options: --log carries its value after an equals sign, while --late-ms
  // takes the next entry. The count passed below has to match.
  const char* argv[] = {"server", "--quiet", "--log=relay.log", "-Pcom3", "--late-ms", "2500"};
  ServerOptions options;
  std::string error;
  ASSERT_EQ(ReadCommandLine(6, argv, true, options, error), CommandLineOutcome::Run) << error;
  EXPECT_TRUE(options.quiet);
  EXPECT_EQ(options.logPath, "relay.log");
  EXPECT_EQ(options.lateMs, 2500);

  const char* plain[] = {"server", "-Pcom3"};
  // A new object, so the values checked below are the defaults and not what the first command line
  // set.
  ServerOptions defaults;
  ASSERT_EQ(ReadCommandLine(2, plain, true, defaults, error), CommandLineOutcome::Run);
  EXPECT_FALSE(defaults.quiet);
  EXPECT_EQ(defaults.logPath, "");
  EXPECT_EQ(defaults.lateMs, 1000);

  // Both ends of the range are themselves allowed; the table above holds the nearest values
  // outside it.
  for (const char* bound : {"100", "10000"}) {
    const char* edge[] = {"server", "-Pcom3", "--late-ms", bound};
    ServerOptions o;
    EXPECT_EQ(ReadCommandLine(4, edge, true, o, error), CommandLineOutcome::Run) << bound;
    EXPECT_EQ(o.lateMs, std::atoi(bound));
  }
}

// `-Pcom3` and then `extra`, read as the server reads its command line.
CommandLineOutcome ReadAfterAPort(const std::vector<const char*>& extra, ServerOptions& options,
                                  std::string& error) {
  std::vector<const char*> argv = {"server", "-Pcom3"};
  argv.insert(argv.end(), extra.begin(), extra.end());
  return ReadCommandLine(static_cast<int>(argv.size()), argv.data(), true, options, error);
}

// The answer wait is 50 ms unless given; a late bound that is not given
// follows it (twice it, from 1000 up to 10000), one that is given must not
// be shorter than it, whatever the order of the two.
TEST(ServerCommandLine, TheLateBoundFollowsTheAnswerWait) {
  struct Case {
    std::vector<const char*> options;
    int answerMs;
    int lateMs;  // 0: refused
  };
  const std::vector<Case> cases = {
      {{}, 50, 1000},
      {{"--answer-ms=1"}, 1, 1000},
      {{"--answer-ms=300"}, 300, 1000},
      {{"--answer-ms=500"}, 500, 1000},
      {{"--answer-ms=501"}, 501, 1002},
      {{"--answer-ms=3000"}, 3000, 6000},
      {{"--answer-ms=5001"}, 5001, 10000},
      {{"--answer-ms=10000"}, 10000, 10000},
      {{"--answer-ms=300", "--late-ms=300"}, 300, 300},
      {{"--late-ms=100", "--answer-ms=100"}, 100, 100},
      {{"--answer-ms=3000", "--late-ms=1000"}, 3000, 0},
      {{"--late-ms=299", "--answer-ms=300"}, 300, 0},
      {{"--answer-ms=10000", "--late-ms=9999"}, 10000, 0},
  };
  for (const Case& c : cases) {
    const std::string name = Describe(std::vector<std::string>(c.options.begin(), c.options.end()));
    ServerOptions options;
    std::string error;
    const CommandLineOutcome outcome = ReadAfterAPort(c.options, options, error);
    EXPECT_EQ(options.answerMs, c.answerMs) << name;
    if (c.lateMs == 0) {
      EXPECT_EQ(outcome, CommandLineOutcome::Refused) << name;
      EXPECT_EQ(error, "option '--late-ms' (" + std::to_string(options.lateMs) +
                           ") is shorter than the answer wait '--answer-ms' (" +
                           std::to_string(c.answerMs) + "): give a late bound of at least " +
                           std::to_string(c.answerMs) + " ms")
          << name;
    } else {
      EXPECT_EQ(outcome, CommandLineOutcome::Run) << name << ": " << error;
      EXPECT_EQ(options.lateMs, c.lateMs) << name;
    }
  }
}

// Any whole number of baud is read (the port says which it takes, 0
// included); the answer wait not given follows a rate below 115200: 50 ms
// and the wire's time of the longest request and an answer's head (134
// bytes of ten bits), rounded up, 10000 at most; the late bound follows
// that wait as it follows a given one.
TEST(ServerCommandLine, TheRateAndTheWaitThatFollowsIt) {
  struct Case {
    std::vector<const char*> options;
    std::uint32_t baudRate;  // 0 with answerMs 0: refused
    int answerMs;
    int lateMs;
  };
  const std::vector<Case> cases = {
      {{}, 115200, 50, 1000},
      {{"--baud=115200"}, 115200, 50, 1000},
      {{"--baud=921600"}, 921600, 50, 1000},
      {{"--baud=250000"}, 250000, 50, 1000},
      {{"--baud=57600"}, 57600, 74, 1000},
      {{"--baud=9600"}, 9600, 190, 1000},
      {{"--baud", "1200"}, 1200, 1167, 2334},
      {{"--baud=300"}, 300, 4517, 9034},
      {{"--baud=110"}, 110, 10000, 10000},
      {{"--baud=1"}, 1, 10000, 10000},
      {{"--baud=0"}, 0, 50, 1000},
      {{"--baud=4294967295"}, 4294967295u, 50, 1000},
      {{"--baud=9600", "--answer-ms=50"}, 9600, 50, 1000},
      {{"--answer-ms=70", "--baud=9600"}, 9600, 70, 1000},
      {{"--baud=9600", "--late-ms=500"}, 9600, 190, 500},
      {{"--baud=1200", "--baud=9600"}, 9600, 190, 1000},
      {{"--baud=4294967296"}, 0, 0, 0},
      {{"--baud=-9600"}, 0, 0, 0},
      {{"--baud=+9600"}, 0, 0, 0},
      {{"--baud=9600x"}, 0, 0, 0},
      {{"--baud=9.6k"}, 0, 0, 0},
      {{"--baud= 9600"}, 0, 0, 0},
  };
  for (const Case& c : cases) {
    const std::string name = Describe(std::vector<std::string>(c.options.begin(), c.options.end()));
    ServerOptions options;
    std::string error;
    const CommandLineOutcome outcome = ReadAfterAPort(c.options, options, error);
    if (c.answerMs == 0) {
      EXPECT_EQ(outcome, CommandLineOutcome::Refused) << name;
      const std::string value = std::string(c.options.back()).substr(7);
      EXPECT_EQ(error, "option '--baud' needs a whole number of baud (115200, 9600, 250000...), "
                       "not '" + value + "'")
          << name;
      continue;
    }
    EXPECT_EQ(outcome, CommandLineOutcome::Run) << name << ": " << error;
    EXPECT_EQ(options.baudRate, c.baudRate) << name;
    EXPECT_EQ(options.answerMs, c.answerMs) << name;
    EXPECT_EQ(options.lateMs, c.lateMs) << name;
  }
}

TEST(ServerCommandLine, HelpAndVersionAnswerWhateverElseIsGiven) {
  // The rows with -Pxyz and -Pcom0 matter most: those values are refused when they stand alone,
  // but a request for help or the version wins, whether it comes before or after them.
  const std::vector<std::pair<std::vector<const char*>, CommandLineOutcome>> cases = {
      {{"server", "--help"}, CommandLineOutcome::Help},
      {{"server", "-Pcom3", "--help"}, CommandLineOutcome::Help},
      {{"server", "-Pxyz", "--help"}, CommandLineOutcome::Help},
      {{"server", "--hel"}, CommandLineOutcome::Help},
      {{"server", "--version"}, CommandLineOutcome::Version},
      {{"server", "--version", "-Pcom0"}, CommandLineOutcome::Version},
  };
  for (const auto& [argv, outcome] : cases) {
    ServerOptions options;
    std::string error;
    EXPECT_EQ(ReadCommandLine(static_cast<int>(argv.size()), argv.data(), true, options, error),
              outcome)
        << argv[1];
  }
}

// Passes false for the flag that the other tests set, with two values the table accepts under
// true.
TEST(ServerCommandLine, DevicePathsOnlyWhereThePlatformTakesThem) {
  for (const char* value : {"-P=/dev/pts/7", "-P=ttyUSB0"}) {
    const char* argv[] = {"server", value};
    ServerOptions options;
    std::string error;
    // The outcome is Usage although an error text is set as well, so a caller can't take Usage to
    // mean that there is nothing to report.
    EXPECT_EQ(ReadCommandLine(2, argv, false, options, error), CommandLineOutcome::Usage);
    EXPECT_NE(error.find("names no port: give COM1 to COM256"), std::string::npos) << error;
    // The message must not offer device paths where they would be refused.
    EXPECT_EQ(error.find("device"), std::string::npos) << error;
  }
}

// Compared byte for byte with what the server prints, so every space and blank line counts. The %s
// is filled in by UsageFor, not by printf.
const char kUsage[] =
    "\nUsage: %s <optiona>\n\n  -P=<port>    Selects the COM port, ex: -Pcom1.\n\n\n";

// Swaps the two characters of %s for the program's path. The text must keep a %s: without it find
// gives npos and replace throws.
std::string UsageFor(const std::string& program) {
  std::string text = kUsage;
  return text.replace(text.find("%s"), 2, program);
}

// An empty value stands for a bare -P and changes the wording; any other value is quoted as the
// server read it, so -P==com3 is reported as '=com3'. The parentheses are needed because + binds
// tighter than the conditional.
std::string RefusedPort(const std::string& program, const std::string& value) {
  return program + ": " + (value.empty() ? "-P needs a port" : "'" + value + "' names no port") +
         ": give COM1 to COM256, a device path (/dev/ttyUSB0) or a device name (ttyUSB0)\n";
}

// The real program: the usage text on standard output, exit code 1, and no
// channel left behind; on standard error a refused port value is named, and
// a line points to --help.
TEST(ServerProgram, PrintsTheUsageTextAndEndsWithOne) {
  // Names a server killed earlier on this machine left behind are not this run's.
  RelayFixture::RetireChannelNames();
  const std::string server = RelayFixture::ServerPath();
  const std::string pointer = "Try '" + server + " --help' for more information.\n";
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{}, ""},
      {{"-X"}, ""},
      {{"-X", "--", ""}, ""},
      {{"--quiet"}, ""},
      {{"-h"}, ""},
      {{"-V"}, ""},
      {{"-P"}, RefusedPort(server, "")},
      {{"-P", "-X"}, RefusedPort(server, "")},
      {{"-P", "Com3"}, RefusedPort(server, "Com3")},
      {{"-P=Com3"}, RefusedPort(server, "Com3")},
      {{"-P==com3"}, RefusedPort(server, "=com3")},
      {{"-Pcom0"}, RefusedPort(server, "com0")},
      {{"-PCOM7x"}, RefusedPort(server, "COM7x")},
      {{"-PCOM257"}, RefusedPort(server, "COM257")},
      {{"-Pxyz", "-Pcom5"}, RefusedPort(server, "xyz")},
      {{"-Pcom5", "-Pdev/x"}, RefusedPort(server, "dev/x")},
      {{"--port", "Com3"}, RefusedPort(server, "Com3")},
      // A word without a leading '-' is passed over, never in silence.
      {{"hello"}, server + ": ignoring 'hello': no option (an option begins with '-', as -P=COM3)\n"},
      {{"COM3", "-Pcom0"},
       server + ": ignoring 'COM3': no option (an option begins with '-', as -P=COM3)\n" +
           RefusedPort(server, "com0")},
  };
  for (const auto& [arguments, err] : cases) {
    std::vector<std::string> argv = {server};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const testsupport::ProgramResult result = RunProgram(argv, 10000);
    EXPECT_EQ(result.exitCode, 1) << Describe(arguments);
    EXPECT_EQ(result.out, UsageFor(server)) << Describe(arguments);
    EXPECT_EQ(result.err, err + pointer) << Describe(arguments);
  }
  EXPECT_FALSE(servertest::ChannelClient::ChannelExists());
}

// An unknown option, or one wrongly given, is named with where the help is;
// nothing else is printed, no port is touched.
TEST(ServerProgram, NamesAnOptionItCannotTake) {
  RelayFixture::RetireChannelNames();
  const std::string server = RelayFixture::ServerPath();
  const std::string pointer = "Try '" + server + " --help' for more information.\n";
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--shutdown"}, "unknown option '--shutdown'"},
      {{"-Pcom3", "--xyz=1"}, "unknown option '--xyz'"},
      {{"-Pcom3", "--quiet=yes"}, "option '--quiet' takes no value"},
      {{"--port"}, "option '--port' needs a value"},
      {{"-Pcom3", "--late-ms", "20000"},
       "option '--late-ms' needs a whole number of milliseconds from 100 to 10000, not '20000'"},
      {{"-Pcom3", "--log="}, "option '--log' needs a file name"},
      {{"-Pcom3", "--answer-ms", "0"},
       "option '--answer-ms' needs a whole number of milliseconds from 1 to 10000, not '0'"},
      {{"-Pcom3", "--answer-ms=400", "--late-ms=200"},
       "option '--late-ms' (200) is shorter than the answer wait '--answer-ms' (400): give a "
       "late bound of at least 400 ms"},
  };
  for (const auto& [arguments, line] : cases) {
    std::vector<std::string> argv = {server};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const testsupport::ProgramResult result = RunProgram(argv, 10000);
    EXPECT_EQ(result.exitCode, 1) << Describe(arguments);
    EXPECT_EQ(result.out, "") << Describe(arguments);
    EXPECT_EQ(result.err, server + ": " + line + "\n" + pointer) << Describe(arguments);
  }
  EXPECT_FALSE(servertest::ChannelClient::ChannelExists());
}

// --help: every option, exit code 0; --version: the release.
TEST(ServerProgram, HelpAndVersion) {
  RelayFixture::RetireChannelNames();
  const std::string server = RelayFixture::ServerPath();
  const testsupport::ProgramResult help = RunProgram({server, "--help"}, 10000);
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_EQ(help.err, "");
  EXPECT_EQ(help.out.rfind("Usage: " + server + " -P=<port> [options]\n", 0), 0u) << help.out;
  for (const char* option :
       {"-P=<port>, --port=<port>", "COM1 to COM256", "/dev/ttyUSB0", "--quiet", "--log=FILE",
        "--late-ms=N", "(100 to 10000, default 1000)", "--answer-ms=N", "(1 to 10000, default 50)",
        "--list-ports", "-P COM3", "--help", "--version"}) {
    EXPECT_NE(help.out.find(option), std::string::npos) << option;
  }
  const testsupport::ProgramResult version = RunProgram({server, "--version"}, 10000);
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_EQ(version.out, "vantrix server " VANTRIX_TEST_RELEASE "\n");
  EXPECT_EQ(version.err, "");
  EXPECT_FALSE(servertest::ChannelClient::ChannelExists());
}

// The help names the client as it is named beside the server: the installed
// vantrix-server names vantrix-client, the build tree's server names client.
TEST(ServerProgram, HelpNamesTheClientBesideIt) {
  struct NameCase {
    const char* serverName;
    const char* client;
  };
  std::string folder = std::filesystem::temp_directory_path().string() + "/vantrix-names-XXXXXX";
  ASSERT_NE(mkdtemp(&folder[0]), nullptr);
  for (const NameCase& named :
       {NameCase{"server", "client"}, NameCase{"vantrix-server", "vantrix-client"}}) {
    const std::string server = folder + "/" + named.serverName;
    std::filesystem::create_symlink(RelayFixture::ServerPath(), server);
    const testsupport::ProgramResult help = RunProgram({server, "--help"}, 10000);
    EXPECT_EQ(help.exitCode, 0);
    const std::string client = named.client;
    // Words are compared across the help's line breaks.
    std::string flowed = help.out;
    std::replace(flowed.begin(), flowed.end(), '\n', ' ');
    for (const std::string& mention :
         {"(" + client + " --shutdown, vantrix(3))", "runs, " + client + " --status tells"}) {
      EXPECT_NE(flowed.find(mention), std::string::npos) << mention << " in\n" << help.out;
    }
  }
  std::filesystem::remove_all(folder);
}

// COM9 is /dev/ttyS8, which these machines lack: every form that selects it
// names it in the port line, then fails to open it with the cause.
TEST(ServerProgram, NamesTheChosenPortThenFailsToOpenAMissingOne) {
  struct stat info;
  if (stat("/dev/ttyS8", &info) == 0) GTEST_SKIP() << "/dev/ttyS8 exists on this machine";
  RelayFixture::RetireChannelNames();
  const std::string missing =
      "\nCan't open com port.\nCreateFileA failed with error 2: No such file or directory.\n"
      "No port of that name is here: check the name, and that the device is plugged in.\n";
  const std::vector<std::pair<std::vector<std::string>, std::string>> forms = {
      {{"-Pcom9"}, "COM9"},           {{"-P=com9"}, "COM9"},           {{"--p=COM9"}, "COM9"},
      {{"P=COM9"}, "COM9"},           {{"--port=COM9"}, "COM9"},       {{"--port", "com9"}, "COM9"},
      {{"-Pcom2", "-Pcom9"}, "COM9"}, {{"-P=ttyS8"}, "/dev/ttyS8"},    {{"-P=com98"}, "COM98"},
      {{"-P", "com9"}, "COM9"},       {{"-p", "ttyS8"}, "/dev/ttyS8"},
  };
  for (const auto& [arguments, port] : forms) {
    std::vector<std::string> argv = {RelayFixture::ServerPath()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const testsupport::ProgramResult result = RunProgram(argv, 10000);
    EXPECT_EQ(result.exitCode, 1) << Describe(arguments);
    EXPECT_EQ(result.out, "\nPort: " + port + "\n") << Describe(arguments);
    EXPECT_EQ(result.err, missing) << Describe(arguments);
  }
  // A stray word beside the port is told first, and the port is the one
  // chosen, wherever the word stands.
  const std::string ignored = RelayFixture::ServerPath() +
                              ": ignoring 'COM4': no option (an option begins with '-', as "
                              "-P=COM3)\n";
  for (const std::vector<std::string>& arguments :
       std::vector<std::vector<std::string>>{
           {"-Pcom9", "COM4"}, {"-P", "com9", "COM4"}, {"COM4", "--port", "COM9"}}) {
    std::vector<std::string> argv = {RelayFixture::ServerPath()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const testsupport::ProgramResult result = RunProgram(argv, 10000);
    EXPECT_EQ(result.exitCode, 1) << Describe(arguments);
    EXPECT_EQ(result.out, "\nPort: COM9\n") << Describe(arguments);
    EXPECT_EQ(result.err, ignored + missing) << Describe(arguments);
  }
  EXPECT_FALSE(servertest::ChannelClient::ChannelExists());
}

}  // namespace
