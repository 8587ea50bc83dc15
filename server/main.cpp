// server: relays request packages from the shared-memory channel to the LCD
// controller on a serial port, and the controller's answers back.
#include <cstdio>

#include "server/server.h"

int main(int argc, char** argv) {
  // Every message shows at once, also when the console is a pipe.
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  std::setvbuf(stderr, nullptr, _IONBF, 0);
  return RunServer(argc, argv, Console(stdout, stderr));
}
