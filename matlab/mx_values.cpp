// Reading MATLAB arrays and building the outputs. Every value is tested as a
// double before it is converted; nothing here raises a MATLAB error.
#include "matlab/mx_values.h"

#include <cmath>
#include <cstring>

namespace {

bool TruncatesTo(double value, double target) { return std::trunc(value) == target; }

bool TruncateToByte(double value, std::uint16_t* out) {
  const double whole = std::trunc(value);
  if (!(whole >= 0.0 && whole <= 255.0)) return false;
  *out = static_cast<std::uint16_t>(whole);
  return true;
}

}  // namespace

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
  if (!(whole >= -2147483648.0 && whole <= 2147483647.0)) return false;
  *out = static_cast<std::int32_t>(whole);
  return true;
}

RequestFlaws ReadRequest(const mxArray* argument, DataPackage& package) {
  RequestFlaws flaws;
  flaws.matrix = mxGetM(argument) > 1 && mxGetN(argument) > 1;
  std::size_t count = ElementCount(argument);
  const double* values = count ? mxGetPr(argument) : nullptr;
  if (!values) count = 0;

  if (count > static_cast<std::size_t>(kMaxPackageElements)) {
    flaws.tooLong = true;
  } else if (count < static_cast<std::size_t>(kMinRequestElements)) {
    flaws.tooShort = true;
  }
  // Fewer than two elements: there is no length element to test.
  if (count >= 2) {
    flaws.lengthElement = !TruncatesTo(values[1], static_cast<double>(count) - 3.0);
    const bool commandKnown =
        TruncatesTo(values[0], ShortReplyCommand) || TruncatesTo(values[0], LongReplyCommand);
    flaws.incorrectHead = flaws.lengthElement || !commandKnown;
  }
  if (flaws.tooLong || flaws.tooShort || flaws.incorrectHead) return flaws;

  const int elements = static_cast<int>(count);
  std::uint8_t checksum = 0;
  for (int i = 0; i < elements; ++i) {
    if (!TruncateToByte(values[i], &package.element[i])) {
      flaws.outOfRange = i + 1;
      return flaws;
    }
    if (!flaws.notWhole && values[i] != package.element[i]) flaws.notWhole = i + 1;
    if (i != elements - 1) checksum = static_cast<std::uint8_t>(checksum + package.element[i]);
  }
  package.element[elements] = 0;
  flaws.badChecksum = package.element[elements - 1] != checksum;
  return flaws;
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
