// vantrix(mode, package): the MATLAB entry point. Reads the mode, checks the
// arguments and the request, runs one transaction with the server and hands
// back the result code, after a receive the reply's payload, and, when asked
// for, whether the block held what the server stored. The exchange mode
// (5 with a request) is dispatched to exchange.cpp, the state mode (6
// alone) to status_mode.cpp.
//
// Nothing here allocates but the output arrays, and nothing of a call is
// kept for the next: MATLAB may unload the module between any two of them.
#include <cstddef>
#include <cstdint>

#include "channel/package.h"
#include "matlab/exchange.h"
#include "matlab/mex_api.h"
#include "matlab/mx_values.h"
#include "matlab/status_mode.h"
#include "matlab/transaction.h"

namespace {

// Stands while the first argument gives no usable mode; matches none.
constexpr std::int32_t kNoMode = 10;

constexpr double kVersionNumber = 1.0;
constexpr const char* kVersionDate = "9 November 2012";

std::int32_t ReadMode(int nrhs, const mxArray* prhs[]) {
  std::int32_t mode = kNoMode;
  if (nrhs >= 1 && IsDenseDouble(prhs[0]) && ElementCount(prhs[0]) > 0) {
    const double* values = mxGetPr(prhs[0]);
    if (values) TruncateToInt32(values[0], &mode);
  }
  return mode;
}

void PrintBanner() {
  mexPrintf("\nVantrix\n");
  mexPrintf("=============\n");
  mexPrintf("Version: %4.2f.\n", kVersionNumber);
  mexPrintf("Date: %s.\n", kVersionDate);
}

// The first-argument, second-argument and count tests. Each runs whatever
// the others found, so their messages add up.
std::int32_t CheckArguments(int nrhs, const mxArray* prhs[], std::int32_t mode) {
  std::int32_t result = ResultDone;
  if (nrhs < 1) {
    mexPrintf("\nTo few input arguments\n");
    result = ResultFailed;
  } else if (!IsDenseDouble(prhs[0])) {
    mexPrintf("\nThe first input argument is not a double.\n");
    result = ResultFailed;
  } else if (mode == ModeVersion) {
    // The version mode does not care about the size of its argument.
    PrintBanner();
    result = ResultVersion;
  } else if (mxGetM(prhs[0]) != 1 || mxGetN(prhs[0]) != 1) {
    mexPrintf("\nThe first input argument is not a scalar.\n");
    result = ResultFailed;
  } else if (mode == ModeSend && nrhs < 2) {
    mexPrintf("\nTo few input arguments.\n");
    result = ResultFailed;
  } else if (mode != ModeSend && mode != ModeReceive && mode != ModeShutdown) {
    mexPrintf("\nWrong numerical value of the first argument.\n");
    result = ResultFailed;
  }

  if (nrhs >= 2 && (mode != ModeSend || !IsDenseDouble(prhs[1]))) {
    mexPrintf("\nFirst and second argument mismatch.\n");
    result = ResultFailed;
  }
  if (nrhs > 2) {
    mexPrintf("\nTo many input arguments\n");
    result = ResultFailed;
  }
  return result;
}

// Tests the request against the package rules and builds it, terminator
// included, in `package`, printing what the rules found.
std::int32_t BuildRequest(const mxArray* argument, DataPackage& package) {
  const RequestFlaws flaws = ReadRequest(argument, package);
  if (flaws.tooLong) mexPrintf("\nToo long data package.\n");
  if (flaws.tooShort) mexPrintf("\nToo short data package.\n");
  if (flaws.incorrectHead) mexPrintf("\nIncorrect data package.\n");
  if (flaws.outOfRange) mexPrintf("Vector element %d is larger then 255.\n", flaws.outOfRange);
  if (flaws.badChecksum) mexPrintf("\nIncorrect data package.\n");
  return flaws.Refused() ? ResultFailed : ResultDone;
}

// Whether a receive fetched what the server stores (every reply, the empty
// package and the start state have command 0) rather than a request still
// waiting for its answer. Tells a short request, which passes the reply
// test, from the device's answer to it.
bool HoldsServerPackage(std::int32_t result, const DataPackage* fetched) {
  return fetched && result == ResultDone && fetched->element[0] == 0;
}

// plhs[0] is there even when no output was asked for; the second and third
// slots only when that many outputs were.
void SetOutputs(int nlhs, mxArray* plhs[], std::int32_t result, const DataPackage* reply) {
  plhs[0] = Scalar(result);
  if (nlhs >= 2) plhs[1] = reply ? ReplyRow(*reply) : mexapi::CreateRealMatrix(0, 0);
  if (nlhs >= 3) plhs[2] = Scalar(HoldsServerPackage(result, reply) ? 1 : 0);
}

}  // namespace

extern "C" VANTRIX_MEX_EXPORT void mexFunction(int nlhs, mxArray* plhs[], int nrhs,
                                               const mxArray* prhs[]) {
  const std::int32_t mode = ReadMode(nrhs, prhs);
  if (IsExchangeCall(nrhs, prhs, mode)) {
    RunExchangeCall(nlhs, plhs, nrhs, prhs);
    return;
  }
  if (IsStatusCall(nrhs, prhs, mode)) {
    RunStatusCall(nlhs, plhs);
    return;
  }
  const bool shutdownRequest = (mode == ModeShutdown);

  std::int32_t result = CheckArguments(nrhs, prhs, mode);
  if (result != ResultDone) {
    SetOutputs(nlhs, plhs, result, nullptr);
    return;
  }

  // Zeroed so that a receive whose channel never opened tests a definite
  // (empty) package.
  DataPackage package = {};
  if (mode == ModeSend) {
    result = BuildRequest(prhs[1], package);
  } else {
    package.element[0] = static_cast<std::uint16_t>(mode);
    package.element[1] = 0;
  }

  if (result == ResultDone) result = RunTransaction(shutdownRequest, package, mode);
  SetOutputs(nlhs, plhs, result, mode == ModeReceive ? &package : nullptr);
}
