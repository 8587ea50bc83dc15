// Channel costs measured against the plainest alternatives, in one run:
//  - a request round trip through the channel between two processes (post,
//    the server end takes it, stores a reply, signals ready, the poster
//    wakes) against a one-byte pipe ping-pong between two processes;
//  - StartClient plus Shutdown, which every MATLAB call pays, against
//    opening and closing one file.
// Prints the figures and their ratios.
#include <fcntl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bench/support/best_of_rounds.h"
#include "channel/conduit.h"

namespace {

constexpr int kRounds = 5;

// A key of the benchmark's own, so it never meets a real server.
const ChannelKey kBenchKey = {{'B' - '0', 'N' - '0', 'C' - '0', 'H' - '0'}};

DataPackage Request() {
  DataPackage p{};
  p.element[0] = ShortReplyCommand;
  p.element[1] = 1;
  p.element[2] = 65;
  p.element[3] = 83;
  return p;
}

// The server end: relays until shutdown is requested.
[[noreturn]] void ServeChannel(int readyFd) {
  ComConduit server;
  if (!server.StartServer(kBenchKey)) _exit(3);
  if (!server.CauseEvent(ServerReadyEvent)) _exit(4);
  char one = 1;
  if (write(readyFd, &one, 1) != 1) _exit(5);
  DataPackage request{}, reply{};
  reply.element[1] = 1;
  reply.element[2] = 42;
  for (;;) {
    int waited = server.WaitEvent(RequestEvent, kInfinite);
    if (waited != WaitTaken) break;
    if (!server.GetData(request) || !server.SetData(reply)) _exit(6);
    if (!server.CauseEvent(ServerReadyEvent)) _exit(7);
  }
  server.Shutdown();
  _exit(0);
}

double ChannelRoundTripUs(int iterations) {
  int ready[2];
  if (pipe(ready) != 0) return -1;
  pid_t child = fork();
  if (child == 0) {
    close(ready[0]);
    ServeChannel(ready[1]);
  }
  close(ready[1]);
  char one;
  if (read(ready[0], &one, 1) != 1) return -1;
  close(ready[0]);

  ComConduit client;
  if (!client.StartClient(kBenchKey)) return -1;
  const DataPackage request = Request();
  DataPackage reply{};
  double best = 1e18;
  for (int round = 0; round < kRounds; ++round) {
    const double start = bench::NowUs();
    for (int i = 0; i < iterations; ++i) {
      if (client.WaitEvent(ServerReadyEvent, kInfinite) != WaitTaken) return -1;
      if (!client.SetData(request) || !client.CauseEvent(RequestEvent)) return -1;
    }
    // The last reply, so that the round ends with the server idle again.
    if (client.WaitEvent(ServerReadyEvent, kInfinite) != WaitTaken) return -1;
    if (!client.GetData(reply) || reply.element[2] != 42) return -1;
    best = std::min(best, (bench::NowUs() - start) / iterations);
    client.CauseEvent(ServerReadyEvent);  // give the ready signal back for the next round
  }
  client.CauseShutdown();
  client.Shutdown();
  int status = 0;
  waitpid(child, &status, 0);
  return best;
}

double PipePingPongUs(int iterations) {
  int there[2], back[2];
  if (pipe(there) != 0 || pipe(back) != 0) return -1;
  pid_t child = fork();
  if (child == 0) {
    close(there[1]);
    close(back[0]);
    char byte;
    while (read(there[0], &byte, 1) == 1) {
      if (write(back[1], &byte, 1) != 1) break;
    }
    _exit(0);
  }
  close(there[0]);
  close(back[1]);
  const double best = bench::BestUs(kRounds, iterations, [&](int i) {
    char byte = static_cast<char>(i);
    return write(there[1], &byte, 1) == 1 && read(back[0], &byte, 1) == 1;
  });
  close(there[1]);
  close(back[0]);
  int status = 0;
  waitpid(child, &status, 0);
  return best;
}

double StartClientShutdownUs(int iterations) {
  ComConduit server;
  if (!server.StartServer(kBenchKey)) return -1;
  const double best = bench::BestUs(kRounds, iterations, [](int) {
    ComConduit client;
    return client.StartClient(kBenchKey) && client.Shutdown();
  });
  server.Shutdown();
  return best;
}

double OpenCloseFileUs(int iterations) {
  char path[] = "/tmp/vantrix-bench-XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) return -1;
  close(fd);
  const double best = bench::BestUs(kRounds, iterations, [&](int) {
    const int f = open(path, O_RDWR);
    if (f < 0) return false;
    close(f);
    return true;
  });
  unlink(path);
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  const int iterations = (argc > 1) ? std::atoi(argv[1]) : 20000;
  const double channel = ChannelRoundTripUs(iterations);
  const double pipe = PipePingPongUs(iterations);
  const double start = StartClientShutdownUs(iterations);
  const double file = OpenCloseFileUs(iterations);
  if (channel < 0 || pipe < 0 || start < 0 || file < 0) {
    std::fprintf(stderr, "benchmark failed\n");
    return 1;
  }
  std::printf("channel round trip (two processes)   %8.2f us\n", channel);
  std::printf("pipe ping-pong, one byte             %8.2f us\n", pipe);
  std::printf("  ratio channel / pipe               %8.2f   (goal <= 1)\n", channel / pipe);
  std::printf("StartClient + Shutdown               %8.2f us\n", start);
  std::printf("open + close of one file             %8.2f us\n", file);
  std::printf("  ratio StartClient+Shutdown / file  %8.2f   (goal <= 6)\n", start / file);
  return 0;
}
