// What the gateway reads from MATLAB's arrays and builds for its outputs,
// shared by the classic modes (vantrix.cpp) and the exchange mode
// (exchange.cpp). Values are tested as doubles before any conversion.
#pragma once

#include <cstddef>
#include <cstdint>

#include "channel/package.h"
#include "matlab/mex_api.h"

// A double array whose values can be read as a dense block. A sparse array
// stores fewer values than its size, so reading it densely would run past
// its data: it is treated as no double array at all.
bool IsDenseDouble(const mxArray* array);

// The larger of the row and column counts, or 0 when the array is empty.
std::size_t ElementCount(const mxArray* array);

// Truncation toward zero that refuses NaN, infinities and values beyond the
// target's range (a cast of those is undefined).
bool TruncateToInt32(double value, std::int32_t* out);

// What the request rules found wrong with a package argument, each rule as
// the classic send mode tests it (it prints them in this order), and the
// two the exchange mode adds: a value that is not a whole number (the send
// mode truncates it), and a matrix (the send mode takes it in column order).
struct RequestFlaws {
  bool tooLong = false;
  bool tooShort = false;
  bool incorrectHead = false;      // length element or command
  bool lengthElement = false;      // which of the two, for the exchange mode
  int outOfRange = 0;              // MATLAB position of the first value outside 0..255
  bool badChecksum = false;
  int notWhole = 0;                // MATLAB position of the first value with a fraction
  bool matrix = false;

  // The send mode's verdict: its messages and result depend on these only.
  bool Refused() const { return tooLong || tooShort || incorrectHead || outOfRange || badChecksum; }
};

// Tests `argument` (a dense double array) against the request rules and
// builds the request, terminator included, in `package`. Reads only the
// elements that the argument has. The element pass and the checksum run
// only when the length and head tests passed, and the pass stops at the
// first value out of range, as the send mode reports them.
RequestFlaws ReadRequest(const mxArray* argument, DataPackage& package);

// A 1x1 double.
mxArray* Scalar(double value);

// The reply's payload, elements 2 to L + 1, as a 1xL row; 0x0 when the
// package fails the reply test.
// A text as a row of its character codes (char() makes it text), 1x0 for "".
mxArray* CharacterRow(const char* text);

mxArray* ReplyRow(const DataPackage& package);
