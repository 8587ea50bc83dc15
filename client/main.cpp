// The console client: posts a text message to the server as a package (-S,
// --send), asks the server to shut down (-X, --shutdown), or tells its
// state (--status). One run does one thing.
#include <cstdio>
#include <string>

#include "channel/conduit.h"
#include "client/command_line.h"
#include "channel/status_report.h"
#include "command_line/release.h"
#include "command_line/typed_options.h"
#include "platform/sleep.h"

namespace {

// Every line is flushed at once, so a reader on a pipe sees it even when
// the run is cut short.
void Out(const char* text) {
  std::fputs(text, stdout);
  std::fflush(stdout);
}

void Err(const char* text) {
  std::fputs(text, stderr);
  std::fflush(stderr);
}

// The classic usage on standard output, and beside it on standard error
// where the whole help is.
void PrintUsage(const char* programName) {
  std::printf("\nUsage: %s <options>\n\n", programName);
  std::printf("  -S=<message> Send message, ex -S=\"hello world\".\n");
  std::printf("  -X           Shutdown server.\n");
  std::printf("\n\n");
  std::fflush(stdout);
  Err((typedoptions::HelpPointer(programName) + "\n").c_str());
}

// Posts the message: takes the ready signal without waiting, stores the
// buffer's package and signals the request. A ready signal once taken is
// given back only when nothing could be posted. Returns the exit code.
int PostMessage(ComConduit& channel, const DataPackage& message) {
  if (channel.WaitEvent(ServerReadyEvent, 0) != WaitTaken) {
    Err("Server is not ready.\n");
    return 1;
  }
  if (!channel.SetData(message)) {
    channel.ReturnReadySignal();
    Err("SetData() failed.\n");
    return 1;
  }
  if (!channel.CauseEvent(RequestEvent)) {
    Err("CauseEvent() failed.\n");
    return 1;
  }
  return 0;
}

// Reads the server's state record: no channel start, no lock, no post.
int TellStatus() {
  ServerState state;
  platform::ObjectPlace place = platform::ObjectPlace::Shared;
  const StateLook look = ReadServerState(kChannelKey, state, &place);
  char folder[128] = "";
  if (look != StateLook::NoServer && !platform::PlaceFolder(place, folder, sizeof(folder))) {
    folder[0] = '\0';
  }
  const StatusReport report =
      DescribeStatus(look, state, StateSecondsNow(), folder, platform::MonotonicMs());
  Out(report.text.c_str());
  return report.exitCode;
}

}  // namespace

int main(int argc, char** argv) {
  const char* programName = (argc > 0 && argv[0] != nullptr) ? argv[0] : "client";
  if (argc < 2) {
    PrintUsage(programName);
    return 1;
  }

  ClientCommand command;
  std::string error;
  switch (ParseArguments(argc, argv, command, error)) {
    case ParseResult::MessageTooLong:
      Err("\nToo long message.\n");
      return 1;
    case ParseResult::Help:
      PrintHelp(programName);
      return 0;
    case ParseResult::Version:
      Out("vantrix client " VANTRIX_RELEASE "\n");
      return 0;
    case ParseResult::Refused:
      Err((std::string(programName) + ": " + error + "\n" +
           typedoptions::HelpPointer(programName) + "\n")
              .c_str());
      return 1;
    case ParseResult::Ok:
      break;
  }
  if (command.status) return TellStatus();
  if (!command.shutdown && command.message.element[0] == 0) {
    PrintUsage(programName);
    return 1;
  }
  // Refused before the channel is opened: otherwise the ready signal would
  // be taken and the post then refused by SetData, leaving the server idle
  // with no way for anyone to post again.
  if (!command.shutdown && !MessageFitsPackage(command)) {
    Err("\nThe second character of the message must be 7-bit ASCII.\n");
    return 1;
  }

  ComConduit channel;
  if (!channel.StartClient(kChannelKey)) {
    Err("StartClient() failed.\n");
    // The cause, where it is a server of an earlier release (1.1.0's names
    // are none of a session's).
    ServerState state;
    if (ReadServerState(kChannelKey, state) == StateLook::Earlier) {
      Err(EarlierServerLine(state).c_str());
    }
    return 1;
  }

  int result = 0;
  if (command.shutdown) {
    // A message given as well is ignored.
    if (!channel.CauseShutdown()) {
      Err("\nCauseShutdown() failed.\n");
      result = 1;
    }
  } else {
    result = PostMessage(channel, command.message);
  }

  if (channel.Shutdown()) {
    if (result == 0) Out("\nClean exit.\n");
  } else {
    Err("Shutdown() failed.\n");
    result = 1;
  }
  return result;
}
