// The platform suite, which also plays the other end of its multi-process
// tests (the channel suite's child roles) when started with --child.
#include <gtest/gtest.h>

#include <cstring>

#include "child_roles.h"

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--child") == 0) {
    return channeltest::RunChildRole(argc, argv);
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
