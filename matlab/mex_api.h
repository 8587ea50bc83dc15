// The MEX interface as the extension uses it. Under Octave (and with a real
// MATLAB installation) the host's own mex.h is used. The Windows builds have
// no MATLAB headers, so they declare the calls themselves from their
// documented signatures and link against import libraries for libmx.dll and
// libmex.dll made from our .def files.
#pragma once

#include <cstddef>

#if defined(VANTRIX_MEX_HOST_HEADERS)

#include <mex.h>

// mex.h declares mexFunction with the linkage the host expects.
#define VANTRIX_MEX_EXPORT

namespace mexapi {
// mwSize is signed in Octave and unsigned in MATLAB; the dimensions we ask
// for are small either way.
inline mxArray* CreateRealMatrix(std::size_t m, std::size_t n) {
  return mxCreateDoubleMatrix(static_cast<mwSize>(m), static_cast<mwSize>(n), mxREAL);
}
}  // namespace mexapi

#else

typedef struct mxArray mxArray;
typedef std::size_t mwSize;
typedef enum { mxREAL = 0, mxCOMPLEX = 1 } mxComplexity;

extern "C" {
// libmx
bool mxIsDouble(const mxArray* array);
bool mxIsSparse(const mxArray* array);
std::size_t mxGetM(const mxArray* array);
std::size_t mxGetN(const mxArray* array);
double* mxGetPr(const mxArray* array);
mxArray* mxCreateDoubleMatrix_730(std::size_t m, std::size_t n, mxComplexity flag);
// libmex
int mexPrintf(const char* format, ...);
}

#if defined(_WIN32)
#define VANTRIX_MEX_EXPORT __declspec(dllexport)
#else
#define VANTRIX_MEX_EXPORT __attribute__((visibility("default")))
#endif

namespace mexapi {
inline mxArray* CreateRealMatrix(std::size_t m, std::size_t n) {
  return mxCreateDoubleMatrix_730(m, n, mxREAL);
}
}  // namespace mexapi

// The gateway: the module's one export.
extern "C" VANTRIX_MEX_EXPORT void mexFunction(int nlhs, mxArray* plhs[], int nrhs,
                                               const mxArray* prhs[]);

#endif
