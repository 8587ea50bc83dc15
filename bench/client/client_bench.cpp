// What one run of the console client costs, against the plainest
// alternatives, in one run:
//  - `client -S=hi` as a process, posting to a server end in this process,
//    against starting /bin/true the same way (the bare cost of a process);
//  - the same post made in this process through a client end.
// The client uses the fixed channel key: run this where no server runs
// (scripts/isolated gives a private /dev/shm). Prints figures and ratios.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "bench/support/best_of_rounds.h"
#include "channel/conduit.h"

extern char** environ;

namespace {

constexpr int kRounds = 5;

// Runs the program with its output on /dev/null; its exit code, or -1.
int Run(const char* const* argv) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr,
                                  const_cast<char* const*>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// The server end re-arms the ready signal and checks that the post arrived.
bool ServeOne(ComConduit& server) {
  return server.WaitEvent(RequestEvent, 0) == WaitTaken && server.GetBlock()->package[0] == 'h' &&
         server.CauseEvent(ServerReadyEvent);
}

}  // namespace

int main(int argc, char** argv) {
  const int iterations = (argc > 1) ? std::atoi(argv[1]) : 300;
  ComConduit server;
  if (!server.StartServer(kChannelKey) || !server.CauseEvent(ServerReadyEvent)) {
    std::fprintf(stderr, "StartServer failed (is a server running?)\n");
    return 1;
  }

  const char* const clientArgv[] = {VANTRIX_CLIENT_PATH, "-S=hi", nullptr};
  const double clientRun = bench::BestUs(
      kRounds, iterations, [&](int) { return Run(clientArgv) == 0 && ServeOne(server); });

  const char* const trueArgv[] = {"/bin/true", nullptr};
  const double bareProcess =
      bench::BestUs(kRounds, iterations, [&](int) { return Run(trueArgv) == 0; });

  DataPackage message{};
  message.element[0] = 'h';
  message.element[1] = 'i';
  const double inProcess = bench::BestUs(kRounds, iterations * 20, [&](int) {
    ComConduit client;
    return client.StartClient(kChannelKey) && client.WaitEvent(ServerReadyEvent, 0) == WaitTaken &&
           client.SetData(message) && client.CauseEvent(RequestEvent) && client.Shutdown() &&
           ServeOne(server);
  });
  server.Shutdown();

  if (clientRun < 0 || bareProcess < 0 || inProcess < 0) {
    std::fprintf(stderr, "benchmark failed\n");
    return 1;
  }
  std::printf("client -S=hi run as a process        %9.2f us\n", clientRun);
  std::printf("/bin/true run as a process           %9.2f us\n", bareProcess);
  std::printf("  ratio client / bare process        %9.2f\n", clientRun / bareProcess);
  std::printf("the same post in this process        %9.2f us\n", inProcess);
  std::printf("  ratio client run / in-process post %9.2f\n", clientRun / inProcess);
  return 0;
}
