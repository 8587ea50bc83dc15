// libmex for the tests: mexPrintf keeps what it prints.
#include <cstdarg>
#include <cstdio>
#include <string>

#include "mex_doubles.h"

namespace {
std::string& Printed() {
  static std::string printed;
  return printed;
}
}  // namespace

extern "C" {

VANTRIX_MEX_DOUBLE_API int mexPrintf(const char* format, ...) {
  char line[1024];
  va_list arguments;
  va_start(arguments, format);
  const int length = std::vsnprintf(line, sizeof(line), format, arguments);
  va_end(arguments);
  if (length > 0) Printed() += line;
  return length;
}

VANTRIX_MEX_DOUBLE_API const char* TestPrinted() { return Printed().c_str(); }

VANTRIX_MEX_DOUBLE_API void TestClearPrinted() { Printed().clear(); }
}
