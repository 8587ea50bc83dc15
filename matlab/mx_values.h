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

// A matrix, not a row or a column: the send mode takes it in column order,
// the exchange mode refuses it.
bool IsMatrix(const mxArray* array);

// Tests `argument` (a dense double array) against the request rules
// (CheckRequest) and builds the request, terminator included, in `package`.
// Reads only the elements that the argument has.
RequestFlaws ReadRequest(const mxArray* argument, DataPackage& package);

// A 1x1 double.
mxArray* Scalar(double value);

// The reply's payload, elements 2 to L + 1, as a 1xL row; 0x0 when the
// package fails the reply test.
// A text as a row of its character codes (char() makes it text), 1x0 for "".
mxArray* CharacterRow(const char* text);

mxArray* ReplyRow(const DataPackage& package);
