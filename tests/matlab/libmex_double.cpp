// libmex for the tests: mexPrintf keeps what it prints.
#include <cstdarg>
#include <cstddef>
#include <cstdio>

#include "mex_doubles.h"

namespace {
// Far more than any call prints; what does not fit is cut off.
char printed[1 << 16];
std::size_t printedLength = 0;
}  // namespace

extern "C" {

VANTRIX_MEX_DOUBLE_API int mexPrintf(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  const std::size_t room = sizeof(printed) - printedLength;
  const int length = std::vsnprintf(printed + printedLength, room, format, arguments);
  va_end(arguments);
  if (length > 0) {
    const std::size_t kept = static_cast<std::size_t>(length);
    printedLength += kept < room ? kept : room - 1;
  }
  return length;
}

VANTRIX_MEX_DOUBLE_API const char* TestPrinted() { return printed; }

VANTRIX_MEX_DOUBLE_API void TestClearPrinted() {
  printedLength = 0;
  printed[0] = '\0';
}
}
