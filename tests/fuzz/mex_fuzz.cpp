// mexFunction with arbitrary arguments over the libmx/libmex test doubles:
// any mix of dense, sparse and text arrays of any shape, any doubles (NaN,
// infinities, huge values), any number of outputs. Arrays hold exactly
// their stored values, so a read past one, or a write to an output slot
// that was not provided, shows under AddressSanitizer.
#include <cmath>
#include <cstring>
#include <vector>

#include "fuzz_input.h"
#include "matlab/exchange.h"
#include "matlab/status_mode.h"
#include "tests/matlab/mex_doubles.h"

namespace {

double NextValue(fuzzinput::Reader& input) {
  const std::uint8_t choice = input.Byte();
  switch (choice % 8) {
    case 0: {  // raw bits: NaN payloads, infinities, denormals
      std::uint64_t bits = 0;
      for (int i = 0; i < 8; ++i) bits = (bits << 8) | input.Byte();
      double value;
      std::memcpy(&value, &bits, sizeof(value));
      return value;
    }
    case 1:
      return (choice & 8) ? INFINITY : NAN;
    case 2:
      return static_cast<double>(input.Byte()) * 1e9;  // beyond the integer range
    default:
      return static_cast<double>(input.Byte()) + (choice & 0x70) / 128.0;  // near-valid
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzinput::Reader input(data, size);
  const int nlhs = input.Byte() % 4;
  const int nrhs = input.Byte() % 4;
  std::vector<const mxArray*> arguments;
  // The exchange mode: a 1x1 double first argument that truncates to 5,
  // and a request after it.
  bool exchange = false;
  // The state mode: vantrix(6) alone, a 1x1 double that truncates to 6.
  bool status = false;
  for (int a = 0; a < nrhs; ++a) {
    const int kind = input.Byte() % 3;
    const std::size_t rows = input.Byte() % 140;
    const std::size_t columns = input.Byte() % 4;
    const std::size_t total = rows * columns;
    // A sparse array stores fewer values than its size says.
    const std::size_t stored = (kind == kTestSparse) ? input.Byte() % (total + 1) : total;
    std::vector<double> values(stored);
    for (double& v : values) v = NextValue(input);
    if (a == 0 && nrhs >= 2 && kind == kTestDense && rows == 1 && columns == 1) {
      exchange = values[0] >= ModeExchange && values[0] < ModeExchange + 1;
    }
    if (a == 0 && nrhs == 1 && kind == kTestDense && rows == 1 && columns == 1) {
      status = values[0] >= ModeStatus && values[0] < ModeStatus + 1;
    }
    arguments.push_back(TestNewArray(kind, rows, columns, values.data(), stored));
  }
  // MATLAB provides max(nlhs, 1) output slots; exactly that many here.
  const int slots = nlhs > 0 ? nlhs : 1;
  mxArray** outputs = new mxArray*[slots]();
  mexFunction(nlhs, outputs, nrhs, arguments.empty() ? nullptr : arguments.data());

  FUZZ_CHECK(outputs[0] != nullptr);
  FUZZ_CHECK(mxGetM(outputs[0]) == 1 && mxGetN(outputs[0]) == 1);
  const double result = mxGetPr(outputs[0])[0];
  if (nlhs >= 2) FUZZ_CHECK(outputs[1] != nullptr);
  if (exchange) {
    // No server runs here: a request is refused, or finds no server. No
    // answer either way, and the third output names the broken rule.
    FUZZ_CHECK(result == ExchangeBadRequest || result == ExchangeNoServer);
    if (nlhs >= 2) FUZZ_CHECK(mxGetM(outputs[1]) * mxGetN(outputs[1]) == 0);
    if (nlhs >= 3) {
      FUZZ_CHECK(outputs[2] != nullptr);
      FUZZ_CHECK(mxGetM(outputs[2]) == 1 && mxGetN(outputs[2]) == 1);
      const double third = mxGetPr(outputs[2])[0];
      FUZZ_CHECK(result == ExchangeBadRequest ? third >= RuleCallForm && third <= RuleMatrix
                                              : third == 0);
    }
  } else if (status) {
    // No server runs here: said so, with empty rows for the state.
    FUZZ_CHECK(result == StatusNoServer);
    for (int slot = 1; slot < nlhs; ++slot) {
      FUZZ_CHECK(outputs[slot] != nullptr);
      FUZZ_CHECK(mxGetM(outputs[slot]) * mxGetN(outputs[slot]) == 0);
    }
  } else {
    FUZZ_CHECK(result == 0 || result == 1 || result == 2 || result == 4);
  }
  if (nlhs >= 3 && !exchange && !status) {
    // Whether the block held what the server stored: never after a failure.
    FUZZ_CHECK(outputs[2] != nullptr);
    FUZZ_CHECK(mxGetM(outputs[2]) == 1 && mxGetN(outputs[2]) == 1);
    const double answered = mxGetPr(outputs[2])[0];
    FUZZ_CHECK(answered == 0 || (answered == 1 && result == 0));
  }

  delete[] outputs;
  TestFreeArrays();
  TestClearPrinted();
  return 0;
}
