// The soak driver's entry: reads the options, picks a seed when none was
// given, makes a scratch directory and runs the soak (soak_loop.h). The
// soak itself: the emulator with seeded faults, the server on its terminal
// and several Octave sessions at once (soak_session.m), each checking every
// answer against its own request, while the server is killed and started
// again, the port is pulled and put back and sessions are killed in the
// middle of their exchanges; every outcome counted, the server's memory and
// descriptors watched, and any wrong answer, hang or growth a failure.
// scripts/soak runs it in a /dev/shm of its own. Linux only.
#include <signal.h>
#include <time.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "soak_loop.h"
#include "soak_options.h"

int main(int argc, char** argv) {
  soak::Config config;
  if (!soak::ParseArguments(argc, argv, config)) {
    std::fputs(soak::kUsage, stderr);
    return 2;
  }
  if (!config.seedGiven) {
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    config.seed = static_cast<std::uint64_t>(now.tv_sec) * 1000003u + now.tv_nsec % 1000003;
  }
  char scratch[] = "/tmp/vantrix-soak.XXXXXX";
  const bool ownWork = config.work.empty();
  if (ownWork) {
    if (!mkdtemp(scratch)) {
      std::perror("soak: mkdtemp");
      return 1;
    }
    config.work = scratch;
  }
  signal(SIGPIPE, SIG_IGN);
  soak::Soak soak(config);
  const int result = soak.Run();
  if (ownWork) {
    std::string command = "rm -rf '" + config.work + "'";
    if (std::system(command.c_str()) != 0) std::fprintf(stderr, "soak: could not remove %s\n", config.work.c_str());
  }
  return result;
}
