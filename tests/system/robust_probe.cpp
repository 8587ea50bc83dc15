// robust_probe: a Windows client of the channel for the Wine robustness
// tests (a native program cannot reach Wine's named objects).
//   robust_probe post e0,e1,...      post a package (waits up to 10 s for
//                                    the ready signal)
//   robust_probe exchange e0,e1,... [e0,e1,...]...
//                                    post, then wait for the reply and print
//                                    its elements; the signal is given back;
//                                    each package in turn, a line each
//   robust_probe timed-exchange e0,e1,... [e0,e1,...]...
//                                    the same, each line ending in " in N
//                                    ms": from the post to the ready signal
//   robust_probe hold-lock           open the channel as a client does,
//                                    take the lock and never give it back;
//                                    stays until standard input ends
//   robust_probe hold-lock-classic   the same with the channel's objects
//                                    alone, as a classic program holds it
//                                    (its take records nothing)
//   robust_probe take-ready          open the channel, take the ready signal
//                                    as a poster does first, and stay until
//                                    standard input ends
//   robust_probe take-ready-classic  the same with the semaphore alone, as a
//                                    classic program takes it
//   robust_probe ready               give the ready signal, as the server
//                                    does after a reply
//   robust_probe state               print the semaphores' signals and the flag
//   robust_probe await               the same once the ready signal is there
//                                    (waits up to 10 s for it)
//   robust_probe hold                keep the channel open until standard
//                                    input ends, so its objects outlive the server
//   robust_probe shutdown            request the server's shutdown
// Exit code 0 on success, 2 when the server was not ready, 1 otherwise.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "channel_probe.h"
#include "platform/named_semaphores.h"
#include "platform/sleep.h"

namespace {

constexpr std::uint32_t kWaitMs = 10000;

bool ParseElements(const char* text, std::vector<int>& elements) {
  elements.clear();
  while (*text) {
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (end == text || value < 0 || value > 0xFFFF) return false;
    elements.push_back(static_cast<int>(value));
    if (*end != ',' && *end != '\0') return false;
    text = (*end == ',') ? end + 1 : end;
  }
  return elements.size() >= 3 && elements.size() <= static_cast<std::size_t>(kMaxPackageElements) &&
         static_cast<std::size_t>(elements[1]) + 3 == elements.size();
}

int PostCode(robusttest::PostOutcome outcome) {
  switch (outcome) {
    case robusttest::PostOutcome::Posted:
      return 0;
    case robusttest::PostOutcome::NotReady:
      std::printf("not ready\n");
      return 2;
    case robusttest::PostOutcome::Failed:
      break;
  }
  std::printf("failed\n");
  return 1;
}

int Failed() {
  std::printf("failed\n");
  return 1;
}

void AnnounceAndWait(const char* line) {
  std::printf("%s\n", line);
  std::fflush(stdout);
  while (std::fgetc(stdin) != EOF) {
  }
}

int Usage() {
  std::fprintf(stderr,
               "usage: robust_probe post e0,e1,... | exchange e0,e1,... [e0,e1,...]... | state |"
               " await | hold | hold-lock | hold-lock-classic | take-ready | take-ready-classic | ready |"
               " shutdown\n");
  return 64;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  const char* mode = argv[1];
  const bool timed = std::strcmp(mode, "timed-exchange") == 0;
  if (std::strcmp(mode, "post") == 0 || std::strcmp(mode, "exchange") == 0 || timed) {
    const bool exchange = timed || std::strcmp(mode, "exchange") == 0;
    if (argc < 3 || (!exchange && argc != 3)) return Usage();
    std::vector<std::vector<int>> packages(static_cast<std::size_t>(argc - 2));
    for (int i = 2; i < argc; ++i) {
      if (!ParseElements(argv[i], packages[static_cast<std::size_t>(i - 2)])) return Usage();
    }
    // Each post right after the reply before it, as a program would.
    for (const std::vector<int>& elements : packages) {
      const std::int64_t start = platform::MonotonicMs();
      const int posted = PostCode(robusttest::Post(robusttest::Package(elements), kWaitMs));
      if (posted != 0 || !exchange) return posted;
      DataPackage reply = {};
      if (!robusttest::Fetch(reply, kWaitMs)) {
        std::printf("no reply\n");
        return 1;
      }
      const std::vector<int> stored = robusttest::Elements(reply);
      for (std::size_t i = 0; i < stored.size(); ++i) std::printf(i ? " %d" : "%d", stored[i]);
      if (timed) std::printf(" in %d ms", static_cast<int>(platform::MonotonicMs() - start));
      std::printf("\n");
    }
    return 0;
  }
  const bool classicLock = std::strcmp(mode, "hold-lock-classic") == 0;
  const bool classicReady = std::strcmp(mode, "take-ready-classic") == 0;
  if (classicLock || classicReady || std::strcmp(mode, "hold-lock") == 0) {
    // A client end holds a taker token while it is started; a classic
    // program opens the semaphores alone.
    ComConduit channel;
    if (!classicLock && !classicReady && !channel.StartClient(kChannelKey)) return Failed();
    char name[kObjectNameSize];
    FormObjectName(kChannelKey, classicReady ? 'D' : 'B', name);
    platform::ObjectHandle semaphore = nullptr;
    if (platform::OpenNamedSemaphore(name, &semaphore) != platform::ObjectResult::Ok ||
        platform::WaitNamedSemaphore(semaphore, kWaitMs) != platform::ObjectResult::Ok) {
      return Failed();
    }
    AnnounceAndWait(classicReady ? "taken" : "held");
    return 0;  // the count goes with the process, never given back
  }
  if (std::strcmp(mode, "take-ready") == 0) {
    ComConduit channel;
    if (!channel.StartClient(kChannelKey) ||
        channel.WaitEvent(ServerReadyEvent, kWaitMs) != WaitTaken) {
      return Failed();
    }
    AnnounceAndWait("taken");
    return 0;  // the signal never posted with, nor given back
  }
  if (std::strcmp(mode, "ready") == 0) {
    ComConduit channel;
    const bool given = channel.StartClient(kChannelKey) && channel.CauseEvent(ServerReadyEvent);
    return channel.Shutdown() && given ? 0 : 1;
  }
  if (std::strcmp(mode, "await") == 0 && !robusttest::AwaitReady(kWaitMs)) {
    std::printf("not ready\n");
    return 2;
  }
  if (std::strcmp(mode, "state") == 0 || std::strcmp(mode, "await") == 0) {
    std::printf("%s\n", robusttest::Describe(robusttest::ReadChannelState()).c_str());
    return 0;
  }
  if (std::strcmp(mode, "hold") == 0) {
    ComConduit channel;
    if (!channel.StartClient(kChannelKey)) return Failed();
    AnnounceAndWait("held");
    return channel.Shutdown() ? 0 : 1;
  }
  if (std::strcmp(mode, "shutdown") == 0) return robusttest::RequestShutdown() ? 0 : 1;
  return Usage();
}
