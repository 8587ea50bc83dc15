// vantrix(mode, package): the MATLAB entry point. Reads the mode, checks the
// arguments and the request, runs one transaction with the server and hands
// back the result code, after a receive the reply's payload, and, when asked
// for, whether the block held what the server stored.
//
// Nothing here allocates but the output arrays, and nothing is kept between
// calls: MATLAB may unload the module between any two of them.
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "channel/package.h"
#include "matlab/mex_api.h"
#include "matlab/transaction.h"

namespace {

// Stands while the first argument gives no usable mode; matches none.
constexpr std::int32_t kNoMode = 10;

constexpr double kVersionNumber = 1.0;
constexpr const char* kVersionDate = "9 November 2012";

// A double array whose values can be read as a dense block. A sparse array
// stores fewer values than its size, so reading it densely would run past
// its data: it is treated as no double array at all.
bool IsDenseDouble(const mxArray* array) { return mxIsDouble(array) && !mxIsSparse(array); }

// The larger of the row and column counts, or 0 when the array is empty.
// Never more than the array holds, since rows times columns is at least that.
std::size_t ElementCount(const mxArray* array) {
  const std::size_t rows = mxGetM(array);
  const std::size_t columns = mxGetN(array);
  if (rows == 0 || columns == 0) return 0;
  return rows > columns ? rows : columns;
}

// Values from MATLAB are compared as doubles, truncated toward zero, before
// any conversion: NaN, infinities and huge values never reach a cast.
bool TruncatesTo(double value, double target) { return std::trunc(value) == target; }

bool TruncateToInt32(double value, std::int32_t* out) {
  const double whole = std::trunc(value);
  if (!(whole >= -2147483648.0 && whole <= 2147483647.0)) return false;
  *out = static_cast<std::int32_t>(whole);
  return true;
}

bool TruncateToByte(double value, std::uint16_t* out) {
  const double whole = std::trunc(value);
  if (!(whole >= 0.0 && whole <= 255.0)) return false;
  *out = static_cast<std::uint16_t>(whole);
  return true;
}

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
// included, in `package`. Reads only the elements that the argument has.
std::int32_t BuildRequest(const mxArray* argument, DataPackage& package) {
  std::size_t count = ElementCount(argument);
  const double* values = count ? mxGetPr(argument) : nullptr;
  if (!values) count = 0;

  std::int32_t result = ResultDone;
  if (count > static_cast<std::size_t>(kMaxPackageElements)) {
    mexPrintf("\nToo long data package.\n");
    result = ResultFailed;
  } else if (count < static_cast<std::size_t>(kMinRequestElements)) {
    mexPrintf("\nToo short data package.\n");
    result = ResultFailed;
  }
  // Fewer than two elements: there is no length element to test.
  if (count >= 2) {
    const bool lengthMatches = TruncatesTo(values[1], static_cast<double>(count) - 3.0);
    const bool commandKnown =
        TruncatesTo(values[0], ShortReplyCommand) || TruncatesTo(values[0], LongReplyCommand);
    if (!lengthMatches || !commandKnown) {
      mexPrintf("\nIncorrect data package.\n");
      result = ResultFailed;
    }
  }
  if (result != ResultDone) return result;

  const int elements = static_cast<int>(count);
  std::uint8_t checksum = 0;
  for (int i = 0; i < elements; ++i) {
    if (!TruncateToByte(values[i], &package.element[i])) {
      mexPrintf("Vector element %d is larger then 255.\n", i + 1);
      return ResultFailed;
    }
    if (i != elements - 1) checksum = static_cast<std::uint8_t>(checksum + package.element[i]);
  }
  package.element[elements] = 0;

  if (package.element[elements - 1] != checksum) {
    mexPrintf("\nIncorrect data package.\n");
    return ResultFailed;
  }
  return ResultDone;
}

mxArray* Scalar(std::int32_t value) {
  mxArray* array = mexapi::CreateRealMatrix(1, 1);
  double* data = array ? mxGetPr(array) : nullptr;
  if (data) data[0] = value;
  return array;
}

// The reply's payload, elements 2 to L + 1, as a 1xL row; 0x0 when the
// package fails the reply test.
mxArray* ReplyRow(const DataPackage& package) {
  const int length = package.element[1];
  if (!IsAcceptedReply(package) || length > kMaxPackageLength) {
    return mexapi::CreateRealMatrix(0, 0);
  }
  mxArray* row = mexapi::CreateRealMatrix(1, static_cast<std::size_t>(length));
  double* data = row ? mxGetPr(row) : nullptr;
  if (data) {
    for (int i = 0; i < length; ++i) data[i] = package.element[2 + i];
  }
  return row;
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
