// libmex.so at link time only (see mx_stand_in.cpp): MATLAB's own libmex.so
// takes its place when MATLAB loads vantrix.mexa64.
#include <cstdio>
#include <cstdlib>

#include "matlab/mex_api.h"

extern "C" int mexPrintf(const char*, ...) {
  std::fprintf(stderr, "libmex.so: mexPrintf called outside MATLAB (link stand-in)\n");
  std::abort();
}
