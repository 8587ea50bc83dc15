// libmx.so at link time only: the calls the extension makes, declared in
// mex_api.h, so that vantrix.mexa64 records libmx.so as a library it needs.
// MATLAB loads its own libmx.so in its place; a process that loaded this one
// instead stops at the first call rather than run on made-up arrays.
#include <cstdio>
#include <cstdlib>

#include "matlab/mex_api.h"

namespace {
[[noreturn]] void NotMatlab(const char* call) {
  std::fprintf(stderr, "libmx.so: %s called outside MATLAB (link stand-in)\n", call);
  std::abort();
}
}  // namespace

extern "C" {
bool mxIsDouble(const mxArray*) { NotMatlab("mxIsDouble"); }
bool mxIsSparse(const mxArray*) { NotMatlab("mxIsSparse"); }
std::size_t mxGetM(const mxArray*) { NotMatlab("mxGetM"); }
std::size_t mxGetN(const mxArray*) { NotMatlab("mxGetN"); }
double* mxGetPr(const mxArray*) { NotMatlab("mxGetPr"); }
mxArray* mxCreateDoubleMatrix_730(std::size_t, std::size_t, mxComplexity) {
  NotMatlab("mxCreateDoubleMatrix_730");
}
}
