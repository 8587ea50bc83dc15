// Calls of mexFunction as MATLAB would make them, with what each must print
// and return. Shared by the native gateway suite and the Windows host that
// loads vantrix.mexw32 / vantrix.mexw64 under Wine.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <ostream>
#include <string>
#include <vector>

#include "mex_doubles.h"

namespace gatewaytest {

// One argument: its kind, size and stored values (see TestNewArray).
struct Argument {
  int kind = kTestDense;
  std::size_t rows = 0;
  std::size_t columns = 0;
  std::vector<double> stored;
};

Argument Scalar(double value);
Argument Row(std::initializer_list<double> values);
Argument Row(const std::vector<double>& values);
Argument Matrix(std::size_t rows, std::size_t columns, std::vector<double> columnOrder);
Argument Text(std::size_t length);
Argument Sparse(std::size_t rows, std::size_t columns, std::vector<double> nonzeros);

struct GatewayCase {
  const char* name;
  std::vector<Argument> arguments;
  std::string printed;
  double result;
};

inline void PrintTo(const GatewayCase& c, std::ostream* out) { *out << c.name; }

// Calls that fail a check, or pass them all and find no server.
const std::vector<GatewayCase>& ArgumentCases();

using MexFunction = void (*)(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);

// What one call gave back.
struct Outcome {
  std::string printed;
  int outputsCreated = 0;
  bool firstSet = false;
  std::vector<double> first;  // the first output's values
  std::size_t firstRows = 0, firstColumns = 0;
  bool secondSet = false;     // plhs[1] was written
  std::vector<double> second;
  std::size_t secondRows = 0, secondColumns = 0;
  bool thirdSet = false;      // plhs[2] was written
  std::vector<double> third;
  std::size_t thirdRows = 0, thirdColumns = 0;
  bool lastSet = false;       // with more than three outputs: plhs[nlhs - 1] was written
  std::vector<double> last;
};

// The most outputs Call gives a gateway room for.
constexpr int kMostOutputs = 9;

// Builds the arguments, calls the gateway with nlhs outputs and frees every
// array afterwards. Slots the gateway must not touch hold a marker.
Outcome Call(MexFunction gateway, const std::vector<Argument>& arguments, int nlhs = 2);

std::string Escaped(const std::string& text);

}  // namespace gatewaytest
