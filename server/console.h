// The two streams the server writes to: progress and dumps on one, failure
// messages on the other. Passed around so that tests can capture them.
#pragma once

#include <cstdio>

struct Console {
  std::FILE* out;
  std::FILE* err;
};
