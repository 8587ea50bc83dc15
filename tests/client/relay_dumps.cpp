/*
 * Holds the heading and the numbers that the end-to-end tests look for in the server's output.
 */
#include "relay_dumps.h"

namespace clienttest {

const char kReplyHeading[] = "Content in Shared memory (after LCD buffer is written):\n";

std::vector<long> HelloWorldDump() {
  std::vector<long> dump{104, 101, 108, 108, 111, 32, 119, 111, 114, 108, 100, 0};
  dump.resize(104, 0);
  return dump;
}

}  // namespace clienttest
