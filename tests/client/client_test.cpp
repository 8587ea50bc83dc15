// The client as a process, with this test playing the server's end of the
// channel, so that every stored element and every signal can be seen.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "channel/conduit.h"
#include "platform/named_semaphores.h"
#include "program.h"

namespace {

// Passed to RunProgram by RunClient for each client run, so it bounds one run and not a whole test
// that makes several.
constexpr std::uint32_t kRunTimeoutMs = 20000;
constexpr std::uint16_t kUntouched = 0xABCD;  // no client run writes this

const std::string kCleanExit = "\nClean exit.\n";

// The usage text names the program as it was started, so the caller passes the same path that
// RunClient puts first in argv.
std::string UsageText(const std::string& program) {
  return "\nUsage: " + program +
         " <options>\n\n"
         "  -S=<message> Send message, ex -S=\"hello world\".\n"
         "  -X           Shutdown server.\n"
         "\n\n";
}

// Puts the client's path first and hands over each entry of args as an argument of its own, so
// "-S=hello world" stays one argument despite its space. The result carries the exit code and both
// output streams, which the tests compare in full.
testsupport::ProgramResult RunClient(const std::vector<std::string>& args) {
  std::vector<std::string> argv{VANTRIX_CLIENT_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  return testsupport::RunProgram(argv, kRunTimeoutMs);
}

// The buffer a message should give: one element per character, widened as a
// signed byte, then zeros (the buffer starts cleared).
std::vector<std::uint16_t> MessageBuffer(const std::string& message) {
  // The message must not be longer than kPackageCapacity, since the loop writes by index without a
  // check.
  std::vector<std::uint16_t> buffer(kPackageCapacity, 0);
  for (size_t i = 0; i < message.size(); ++i) {
    const auto byte = static_cast<unsigned char>(message[i]);
    // Adding 0xFF00 sets the upper byte just as widening a negative signed byte would: 0xE9 is
    // 233, and 233 + 65280 gives 65513, which is -23 in 16 bits.
    buffer[i] = byte < 128 ? byte : static_cast<std::uint16_t>(byte + 0xFF00u);
  }
  return buffer;
}

// Takes one count of the semaphore with that letter, if it holds one.
bool TakeSemaphore(char letter) {
  char name[kObjectNameSize];
  FormObjectName(kChannelKey, letter, name);
  platform::ObjectHandle semaphore = nullptr;
  // A semaphore that cannot be opened is reported as a test failure of its own, so that it is not
  // mistaken for one that merely holds no count.
  if (platform::OpenNamedSemaphore(name, &semaphore) != platform::ObjectResult::Ok) {
    ADD_FAILURE() << "cannot open " << name;
    return false;
  }
  // The zero timeout makes this a poll: it takes a count that is already there and never waits for
  // one. Any result but Ok reads as no count.
  const bool taken = platform::WaitNamedSemaphore(semaphore, 0) == platform::ObjectResult::Ok;
  platform::CloseNamedSemaphore(semaphore);
  return taken;
}

// Gives each test a fresh channel whose server end the test holds itself. No server loop runs
// behind it, so nothing answers a request or raises the ready signal again after SetUp. What the
// client did can therefore be read at leisure from the block and from the counts left on the
// events.
class ClientAgainstServerEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.StartServer(kChannelKey));
    block = server.GetBlock();
    // The fill makes each later write visible, a written zero included, so the checks can tell a
    // stored element from one that was left alone.
    for (int i = 0; i < kPackageCapacity; ++i) block->package[i] = kUntouched;
    // Element 1 is the exception to the fill: it starts at 0, and the checks for runs that post
    // nothing expect to find that 0 again.
    block->package[1] = 0;
    // Raised last, when the block is fully prepared. This is a single count, and the first
    // accepted post uses it up.
    ASSERT_TRUE(server.CauseEvent(ServerReadyEvent));
  }
  // GoogleTest calls this even after a failed ASSERT in the test body, so the channel is closed
  // before the next test opens it under the same key.
  void TearDown() override { EXPECT_TRUE(server.Shutdown()); }

  // The stored package is the buffer's first element 1 + 3 elements, then a
  // 0; nothing after it is written.
  void ExpectStored(const std::vector<std::uint16_t>& buffer, int expectedCount) {
    // Element 1 holds the message's second character, which thus sets the length: for "hello
    // world" it is 'e', 101, so 104 elements are stored.
    const int count = block->package[1] + 3;
    // This has to stop the helper on a mismatch, because the loop below indexes buffer up to count
    // and a caller may pass a buffer of just that many elements. An ASSERT here leaves only the
    // helper; the calling test goes on.
    ASSERT_EQ(count, expectedCount);
    for (int i = 0; i < count; ++i) EXPECT_EQ(block->package[i], buffer[i]) << "element " << i;
    // Keeps the read of the terminator at index count inside the package.
    ASSERT_LT(count, kPackageCapacity);
    EXPECT_EQ(block->package[count], 0) << "terminator";
    for (int i = count + 1; i < kPackageCapacity; ++i) {
      EXPECT_EQ(block->package[i], kUntouched) << "element " << i << " written";
    }
  }

  // Nothing taken, stored or signalled.
  void ExpectChannelUntouched() {
    EXPECT_EQ(block->shutdownFlag, 0);
    EXPECT_EQ(block->package[0], kUntouched);
    EXPECT_EQ(block->package[1], 0);
    EXPECT_EQ(server.WaitEvent(RequestEvent, 0), WaitFailed) << "a request was signalled";
    // This check uses up the ready signal it looks for. Call the helper once per test, after the
    // last client run, since a second call would find no count and fail.
    EXPECT_EQ(server.WaitEvent(ServerReadyEvent, 0), WaitTaken) << "the ready signal was taken";
  }

  ComConduit server;
  // Set in SetUp from the server end, which provides the block; the fixture never frees it. Use it
  // only between StartServer and Shutdown.
  ChannelBlock* block = nullptr;
};

struct ArgumentCase {
  // Becomes the last part of the test's name, so it must be unique within its suite and hold only
  // letters, digits and underscores.
  const char* name;
  std::vector<std::string> args;
  std::string message;  // what ends up in the buffer
};

// GoogleTest finds this overload through the argument's namespace, so it must stay in the same
// namespace as the type. It makes failures show the case's name.
void PrintTo(const ArgumentCase& c, std::ostream* os) { *os << c.name; }

// The fixture base already derives from Test, so the parameter comes from WithParamInterface;
// TestWithParam would bring in a second Test base.
class ArgumentForms : public ClientAgainstServerEnd,
                      public ::testing::WithParamInterface<ArgumentCase> {};

TEST_P(ArgumentForms, PostTheMessageTheyName) {
  const ArgumentCase& c = GetParam();
  const testsupport::ProgramResult run = RunClient(c.args);
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, kCleanExit);
  EXPECT_EQ(run.err, "");
  const std::vector<std::uint16_t> buffer = MessageBuffer(c.message);
  // The expected count comes from the message and not from the block: "hi" has 'i', 105, as its
  // second character, so 108 elements must be stored.
  ExpectStored(buffer, buffer[1] + 3);
  EXPECT_EQ(server.WaitEvent(RequestEvent, 0), WaitTaken) << "the request was not signalled";
  // An accepted post trades one signal for the other: it takes the ready count and leaves one
  // request count.
  EXPECT_EQ(server.WaitEvent(ServerReadyEvent, 0), WaitFailed) << "the ready signal stayed";
}

// The cases fix how arguments are read. "--s=hi" is the short option in spite of its two dashes,
// although s also begins --send, --shutdown and --status, while "--se" is enough to mean --send.
// Only the first equals sign is a separator. The argument after a bare --send is its value even if
// it looks like an option, so "-X" is posted there and shuts nothing down. Of several messages the
// last one counts.
INSTANTIATE_TEST_SUITE_P(
    Client, ArgumentForms,
    ::testing::Values(ArgumentCase{"EqualsSign", {"-S=hi"}, "hi"},
                      ArgumentCase{"NoEqualsSign", {"-Shi"}, "hi"},
                      ArgumentCase{"TwoDashesLowerCase", {"--s=hi"}, "hi"},
                      ArgumentCase{"NoDash", {"S=hi"}, "hi"},
                      ArgumentCase{"SecondEqualsSignIsText", {"-S==hi"}, "=hi"},
                      ArgumentCase{"LowerCaseEquals", {"-s=abc"}, "abc"},
                      ArgumentCase{"LowerCaseJoined", {"-Sabc"}, "abc"},
                      ArgumentCase{"LaterMessageReplaces", {"-S=ab", "-S=xyz"}, "xyz"},
                      ArgumentCase{"OtherOptionsIgnored", {"-Q=1", "-S=hi", "--", ""}, "hi"},
                      ArgumentCase{"SpaceInMessage", {"-S=hello world"}, "hello world"},
                      ArgumentCase{"LongOption", {"--send=hi"}, "hi"},
                      ArgumentCase{"LongOptionValueApart", {"--send", "hello world"}, "hello world"},
                      ArgumentCase{"LongOptionValueWithDash", {"--send", "-X"}, "-X"},
                      ArgumentCase{"LongOptionAbbreviated", {"--se=hi"}, "hi"},
                      ArgumentCase{"LongAndShortMixed", {"--send=ab", "-S=cd"}, "cd"}),
    [](const ::testing::TestParamInfo<ArgumentCase>& info) { return info.param.name; });

TEST_F(ClientAgainstServerEnd, HelloWorldStoresOneHundredAndFourElements) {
  const testsupport::ProgramResult run = RunClient({"-S=hello world"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, kCleanExit);
  // Written out as numbers instead of being built with MessageBuffer, so this test also holds if
  // that helper changes.
  const std::vector<std::uint16_t> first12{104, 101, 108, 108, 111, 32,
                                           119, 111, 114, 108, 100, 0};
  std::vector<std::uint16_t> buffer = first12;
  buffer.resize(kPackageCapacity, 0);  // the rest of the buffer, cleared
  ExpectStored(buffer, 104);
}

// The second element is the terminating 0, so the count is 0 + 3. The three elements given are
// enough, because ExpectStored reads no further into the buffer than the count.
TEST_F(ClientAgainstServerEnd, OneCharacterMessageStoresThreeElements) {
  const testsupport::ProgramResult run = RunClient({"-S=a"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  ExpectStored({97, 0, 0}, 3);
}

TEST_F(ClientAgainstServerEnd, ByteAbove127IsStoredAsNegativeSignedByte) {
  // The high byte stands third, where it is only data. The second character is 'b', 98, so 101
  // elements are stored.
  const testsupport::ProgramResult run = RunClient({"-S=ab\xE9z"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(block->package[2], 65513);
  EXPECT_EQ(block->package[3], 'z');
  ExpectStored(MessageBuffer("ab\xE9z"), 'b' + 3);
}

// A second character of 127 makes the stored package cover all 130
// characters and the terminator.
TEST_F(ClientAgainstServerEnd, MessageOf130CharactersIsPostedWhole) {
  std::string message = "a\x7F";
  // The size is the loop's bound, and i only picks the letter: 128 letters follow the first two
  // characters, running through A to Z again and again.
  for (int i = 0; message.size() < 130; ++i) message += static_cast<char>('A' + i % 26);
  const testsupport::ProgramResult run = RunClient({"-S=" + message});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, kCleanExit);
  ExpectStored(MessageBuffer(message), 130);
}

// 131 is one character over the limit. Had the "-X" behind it been read, the shutdown flag could
// be set; the untouched channel shows that reading stopped at the refusal.
TEST_F(ClientAgainstServerEnd, MessageOf131CharactersIsRefusedAndLaterArgumentsUnread) {
  const std::string message(131, 'm');
  const testsupport::ProgramResult run = RunClient({"-S=" + message, "-X"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "\nToo long message.\n");
  ExpectChannelUntouched();
}

// The second character sets the length of the stored package, so it has to stay below 128. Here it
// is 0xE9, which would be widened to 65513. In the third place the same byte is accepted.
TEST_F(ClientAgainstServerEnd, NonAsciiSecondCharacterIsRefusedBeforeTheChannelIsOpened) {
  const testsupport::ProgramResult run = RunClient({"-S=a\xE9xyz"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "\nThe second character of the message must be 7-bit ASCII.\n");
  ExpectChannelUntouched();
}

struct UsageCase {
  const char* name;
  std::vector<std::string> args;
};

void PrintTo(const UsageCase& c, std::ostream* os) { *os << c.name; }

class UsageRuns : public ClientAgainstServerEnd,
                  public ::testing::WithParamInterface<UsageCase> {};

// The classic usage on standard output, exactly, and only the line that
// points to --help on standard error.
TEST_P(UsageRuns, PrintTheUsageTextAndTouchNothing) {
  const testsupport::ProgramResult run = RunClient(GetParam().args);
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.out, UsageText(VANTRIX_CLIENT_PATH));
  EXPECT_EQ(run.err,
            std::string("Try '") + VANTRIX_CLIENT_PATH + " --help' for more information.\n");
  ExpectChannelUntouched();
}

INSTANTIATE_TEST_SUITE_P(
    Client, UsageRuns,
    ::testing::Values(UsageCase{"NoArguments", {}}, UsageCase{"EmptyMessage", {"-S="}},
                      UsageCase{"BareOption", {"-S"}}, UsageCase{"UnknownOption", {"-Q"}},
                      UsageCase{"DashesOnly", {"---"}}, UsageCase{"EmptyArgument", {""}},
                      UsageCase{"MessageEmptiedLater", {"-S=hi", "-S="}},
                      UsageCase{"HelpLetter", {"-h"}}, UsageCase{"VersionLetter", {"-V"}},
                      // -S takes no next word: an empty message, and "hi" is no option.
                      UsageCase{"BareSendThenAWord", {"-s", "hi"}},
                      UsageCase{"AWordOnly", {"hello"}}),
    [](const ::testing::TestParamInfo<UsageCase>& info) { return info.param.name; });

struct ShutdownCase {
  const char* name;
  std::vector<std::string> args;
};

void PrintTo(const ShutdownCase& c, std::ostream* os) { *os << c.name; }

class ShutdownRuns : public ClientAgainstServerEnd,
                     public ::testing::WithParamInterface<ShutdownCase> {};

TEST_P(ShutdownRuns, SetTheFlagSignalEverySemaphoreAndPostNothing) {
  const testsupport::ProgramResult run = RunClient(GetParam().args);
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, kCleanExit);
  EXPECT_EQ(run.err, "");
  // The flag must be looked at together with the signals below: WaitShutdown is what a wait gives
  // when it finds a count while the flag is set. With the flag set but no count left, the wait
  // gives WaitFailed, as the test of a post after a shutdown request shows.
  EXPECT_EQ(block->shutdownFlag, 1);
  EXPECT_EQ(block->package[0], kUntouched) << "a message was posted as well";
  EXPECT_EQ(block->package[1], 0);
  // Taken by its letter through TakeSemaphore, while the other two semaphores are checked through
  // the conduit's events.
  EXPECT_TRUE(TakeSemaphore('C')) << "the spare semaphore was not signalled";
  EXPECT_EQ(server.WaitEvent(RequestEvent, 0), WaitShutdown);
  EXPECT_EQ(server.WaitEvent(ServerReadyEvent, 0), WaitShutdown);
}

// Shutdown wins over a message on either side of it, and the message is then not even checked:
// "a\xE9" alone would be refused for its second character, but beside "-X" the run ends cleanly.
INSTANTIATE_TEST_SUITE_P(
    Client, ShutdownRuns,
    ::testing::Values(ShutdownCase{"Plain", {"-X"}}, ShutdownCase{"ThreeDashesLowerCase", {"---x"}},
                      ShutdownCase{"ValueIgnored", {"-X=now"}},
                      ShutdownCase{"MessageBefore", {"-S=hi", "-X"}},
                      ShutdownCase{"MessageAfter", {"-X", "-S=hi"}},
                      ShutdownCase{"NonAsciiMessageIgnored", {"-X", "-S=a\xE9"}},
                      ShutdownCase{"LongOption", {"--shutdown"}},
                      ShutdownCase{"LongOptionAbbreviated", {"--shut"}},
                      ShutdownCase{"LongOptionAfterMessage", {"--send=hi", "--shutdown"}}),
    [](const ::testing::TestParamInfo<ShutdownCase>& info) { return info.param.name; });

// Builds the two lines of a refused long option. Both name the program by the path it was started
// with: "<path>: unknown option '--shutdwn'", then the hint to try "<path> --help".
std::string Refusal(const std::string& line) {
  const std::string program = VANTRIX_CLIENT_PATH;
  return program + ": " + line + "\nTry '" + program + " --help' for more information.\n";
}

// A long option it does not know, or one wrongly given, is named, and
// nothing is posted: never "hutdown" for a misspelt --shutdown.
TEST_F(ClientAgainstServerEnd, AnOptionItCannotTakeIsNamedAndNothingIsPosted) {
  // Each pair holds the arguments and the middle part of the expected refusal. "-S=hi" before
  // "--sendd=hi" shows that a message already read is dropped when a later option is refused.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--shutdwn"}, "unknown option '--shutdwn'"},
      {{"-S=hi", "--sendd=hi"}, "unknown option '--sendd'"},
      {{"--shutdown=now"}, "option '--shutdown' takes no value"},
      {{"--send"}, "option '--send' needs a value"},
      {{"--status=now"}, "option '--status' takes no value"},
      {{"--statuss"}, "unknown option '--statuss'"},
  };
  for (const auto& [args, line] : cases) {
    const testsupport::ProgramResult run = RunClient(args);
    EXPECT_EQ(run.exitCode, 1) << line;
    EXPECT_EQ(run.out, "") << line;
    EXPECT_EQ(run.err, Refusal(line));
  }
  // Checked once for all the runs together, since the check itself takes the ready signal.
  ExpectChannelUntouched();
}

TEST_F(ClientAgainstServerEnd, HelpAndVersionTouchNothing) {
  const testsupport::ProgramResult help = RunClient({"--help"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_EQ(help.err, "");
  // rfind with position 0 can match only at the start of the text, so a result of 0 means that the
  // help begins with this line.
  EXPECT_EQ(help.out.rfind(std::string("Usage: ") + VANTRIX_CLIENT_PATH + " -S=<message> | -X | --status\n",
                            0),
            0u)
      << help.out;
  for (const char* option : {"-S=<message>, --send=<message>", "-X, --shutdown", "--status",
                             "--help",
                             "--version", "at most 130 characters"}) {
    EXPECT_NE(help.out.find(option), std::string::npos) << option;
  }
  // The message given first must not be posted: --version wins, and the channel check at the end
  // covers this run too.
  const testsupport::ProgramResult version = RunClient({"-S=hi", "--version"});
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_EQ(version.out, "vantrix client " VANTRIX_TEST_RELEASE "\n");
  EXPECT_EQ(version.err, "");
  ExpectChannelUntouched();
}

// The suite's server end keeps no state record, as a server of an earlier
// release: a server runs, its state is not told, and the look touches
// nothing of the channel (nor does a message given with it get posted).
TEST_F(ClientAgainstServerEnd, StatusOfAServerWithoutARecordSaysSoAndTouchesNothing) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--status"}, std::vector<std::string>{"-S=hi", "--status"}}) {
    const testsupport::ProgramResult run = RunClient(args);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "A server is running on this channel; it keeps no state record (an earlier "
                       "release, or it is just starting).\n");
    EXPECT_EQ(run.err, "");
  }
  ExpectChannelUntouched();
}

TEST_F(ClientAgainstServerEnd, SecondPostBeforeTheReplyIsRefusedAndTheFirstStays) {
  // This post takes the only ready count. The test never raises another, so the channel stays as
  // it is while a server is still busy with a request.
  ASSERT_EQ(RunClient({"-S=hello world"}).exitCode, 0);
  const testsupport::ProgramResult second = RunClient({"-S=zz top"});
  EXPECT_EQ(second.exitCode, 1);
  EXPECT_EQ(second.out, "");
  EXPECT_EQ(second.err, "Server is not ready.\n");
  // The first two elements are enough to tell the messages apart: "zz top" would have put 'z' in
  // both.
  EXPECT_EQ(block->package[0], 'h');
  EXPECT_EQ(block->package[1], 'e');
  EXPECT_EQ(server.WaitEvent(RequestEvent, 0), WaitTaken);
  EXPECT_EQ(server.WaitEvent(RequestEvent, 0), WaitFailed) << "one request signal only";
}

// With the flag set the readiness test takes the ready signal and refuses;
// the signal is not given back.
TEST_F(ClientAgainstServerEnd, PostAfterShutdownRequestIsRefusedAndTakesTheReadySignal) {
  // Set straight in the block, without the signals a client's -X would send, so the ready count
  // from SetUp is the only one there.
  block->shutdownFlag = 1;
  const testsupport::ProgramResult run = RunClient({"-S=hi"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err, "Server is not ready.\n");
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(block->package[0], kUntouched);
  EXPECT_EQ(server.WaitEvent(ServerReadyEvent, 0), WaitFailed);
  EXPECT_EQ(server.WaitEvent(RequestEvent, 0), WaitFailed);
}

struct NoServerCase {
  const char* name;
  std::vector<std::string> args;
  std::string err;
};

void PrintTo(const NoServerCase& c, std::ostream* os) { *os << c.name; }

// Uses no fixture that opens a channel, so these runs find no server. No other server may be
// running on the channel meanwhile.
class NoServer : public ::testing::TestWithParam<NoServerCase> {};

// Refusals that come before StartClient print only their own message.
TEST_P(NoServer, RunsReportTheirFirstFailureOnly) {
  const NoServerCase& c = GetParam();
  const testsupport::ProgramResult run = RunClient(c.args);
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, c.err);
}

// The last two cases show the order of the steps: the message is checked before the channel is
// opened, or they would report StartClient() instead. The check goes by bytes: the first letter of
// NonAsciiSecond takes two, 0xC3 and 0xA9, so the second "character" is 0xA9.
INSTANTIATE_TEST_SUITE_P(
    Client, NoServer,
    ::testing::Values(
        NoServerCase{"Post", {"-S=hello world"}, "StartClient() failed.\n"},
        NoServerCase{"Shutdown", {"-X"}, "StartClient() failed.\n"},
        NoServerCase{"TooLong", {"-S=" + std::string(131, 'q')}, "\nToo long message.\n"},
        NoServerCase{"NonAsciiSecond",
                     {"-S=\xC3\xA9t\xC3\xA9"},
                     "\nThe second character of the message must be 7-bit ASCII.\n"}),
    [](const ::testing::TestParamInfo<NoServerCase>& info) { return info.param.name; });

}  // namespace
