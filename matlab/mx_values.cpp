// Reading MATLAB arrays and building the outputs. Every value is tested as a
// double before it is converted; nothing here raises a MATLAB error.
#include "matlab/mx_values.h"

#include <cmath>
#include <cstring>

bool IsDenseDouble(const mxArray* array) { return mxIsDouble(array) && !mxIsSparse(array); }

// Never more than the array holds, since rows times columns is at least that.
std::size_t ElementCount(const mxArray* array) {
  const std::size_t rows = mxGetM(array);
  const std::size_t columns = mxGetN(array);
  if (rows == 0 || columns == 0) return 0;
  return rows > columns ? rows : columns;
}

bool TruncateToInt32(double value, std::int32_t* out) {
  const double whole = std::trunc(value);
  // NaN fails both comparisons, so the negated form refuses it too.
  if (!(whole >= -2147483648.0 && whole <= 2147483647.0)) return false;
  *out = static_cast<std::int32_t>(whole);
  return true;
}

bool IsMatrix(const mxArray* array) { return mxGetM(array) > 1 && mxGetN(array) > 1; }

RequestFlaws ReadRequest(const mxArray* argument, DataPackage& package) {
  std::size_t count = ElementCount(argument);
  const double* values = count ? mxGetPr(argument) : nullptr;
  if (!values) count = 0;
  return CheckRequest(values, count, package);
}

mxArray* Scalar(double value) {
  mxArray* array = mexapi::CreateRealMatrix(1, 1);
  double* data = array ? mxGetPr(array) : nullptr;
  if (data) data[0] = value;
  return array;
}

mxArray* CharacterRow(const char* text) {
  const std::size_t length = std::strlen(text);
  mxArray* row = mexapi::CreateRealMatrix(1, length);
  double* values = row ? mxGetPr(row) : nullptr;
  for (std::size_t i = 0; values && i < length; ++i) {
    values[i] = static_cast<unsigned char>(text[i]);
  }
  return row;
}

mxArray* ReplyRow(const DataPackage& package) {
  const int length = package.element[1];
  // The bound on the length keeps the copy below inside the package.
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
