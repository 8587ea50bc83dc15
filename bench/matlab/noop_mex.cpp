// A MEX function that does nothing but make the outputs vantrix(2) makes
// after a short reply (a 1x1 result and a 1x1 row): the yardstick for the
// cost of one vantrix call in Octave.
#include <mex.h>

extern "C" void mexFunction(int nlhs, mxArray* plhs[], int, const mxArray*[]) {
  plhs[0] = mxCreateDoubleMatrix(1, 1, mxREAL);
  if (nlhs >= 2) {
    plhs[1] = mxCreateDoubleMatrix(1, 1, mxREAL);
    mxGetPr(plhs[1])[0] = 7;
  }
}
