/*
 * Builds the mock arguments, the expected results and the call wrapper that the gateway tests
 * share. Small builders describe an array as plain data, and a table pairs such arguments with the
 * exact text and status expected. Call turns the descriptions into arrays, runs the gateway once
 * and copies what it printed and returned into an Outcome before the arrays are freed. A test can
 * therefore compare an Outcome at leisure, with no array left to look after.
 */
#include "gateway_cases.h"

#include <cstdint>
#include <utility>

namespace gatewaytest {

Argument Scalar(double value) { return Argument{kTestDense, 1, 1, {value}}; }

// The explicit vector selects the overload below; passing the list on unchanged would call this
// function again.
Argument Row(std::initializer_list<double> values) {
  return Row(std::vector<double>(values));
}

// An empty row is 0 by 0, not 1 by 0, so rows times columns is 0 both ways.
Argument Row(const std::vector<double>& values) {
  return Argument{kTestDense, values.empty() ? 0u : 1u, values.size(), values};
}

// Values go down each column first: in a 2 by 4 matrix the third value, 300 in MatrixByColumns, is
// row 1 of column 2. The count is not checked against rows times columns.
Argument Matrix(std::size_t rows, std::size_t columns, std::vector<double> columnOrder) {
  return Argument{kTestDense, rows, columns, std::move(columnOrder)};
}

// Carries a size but no stored values, so only the kind and shape of a text argument can matter to
// a case.
Argument Text(std::size_t length) { return Argument{kTestText, 1, length, {}}; }

// Only the nonzeros are stored, so the declared size can far exceed them: SparsePackage is 1 by
// 100000 with a single value.
Argument Sparse(std::size_t rows, std::size_t columns, std::vector<double> nonzeros) {
  return Argument{kTestSparse, rows, columns, std::move(nonzeros)};
}

namespace {

const std::string kBanner =
    "\nVantrix\n=============\nVersion: 1.00.\nDate: 9 November 2012.\n";
// These texts are compared character by character, spelling included. This one and kFewSend differ
// only in the closing full stop.
const std::string kFew = "\nTo few input arguments\n";
const std::string kFewSend = "\nTo few input arguments.\n";
const std::string kNotDouble = "\nThe first input argument is not a double.\n";
const std::string kNotScalar = "\nThe first input argument is not a scalar.\n";
const std::string kWrongMode = "\nWrong numerical value of the first argument.\n";
const std::string kMismatch = "\nFirst and second argument mismatch.\n";
const std::string kTooMany = "\nTo many input arguments\n";
const std::string kTooLong = "\nToo long data package.\n";
const std::string kTooShort = "\nToo short data package.\n";
const std::string kIncorrect = "\nIncorrect data package.\n";
const std::string kNoServer = "StartClient() failed.\n";

// Positions count from 1: in {17, 1, 300, 62} the 300 has index 2 and is reported as element 3.
std::string Element(int position) {
  return "Vector element " + std::to_string(position) + " is larger then 255.\n";
}

// Two header elements, a payload of zeros and a checksum make length + 3 elements. Request(129,
// 17) has 132 and ends in (17 + 129) % 256 = 146, so its length is the only thing wrong with it.
std::vector<double> Request(int length, double command) {
  std::vector<double> request(static_cast<std::size_t>(length) + 3, 0.0);
  request[0] = command;
  request[1] = length;
  request.back() = static_cast<double>((static_cast<int>(command) + length) % 256);
  return request;
}

const double kNaN = __builtin_nan("");
const double kInf = __builtin_inf();

}  // namespace

const std::vector<GatewayCase>& ArgumentCases() {
  static const std::vector<GatewayCase> cases = {
      {"NoArgument", {}, kFew, 1},
      {"TextMode", {Text(3)}, kNotDouble, 1},
      {"TextModeAndPackage", {Text(3), Row({17, 1, 65, 83})}, kNotDouble + kMismatch, 1},
      {"SparseMode", {Sparse(1, 1, {4})}, kNotDouble, 1},
      {"Version", {Scalar(4)}, kBanner, 4},
      {"VersionFromVector", {Row({4, 7})}, kBanner, 4},
      {"VersionAndPackage", {Scalar(4), Row({17, 1, 65, 83})}, kBanner + kMismatch, 1},
      {"VersionThreeArguments", {Scalar(4), Scalar(1), Scalar(2)},
       kBanner + kMismatch + kTooMany, 1},
      {"VectorMode", {Row({2, 3})}, kNotScalar, 1},
      {"EmptyMode", {Row({})}, kNotScalar, 1},
      {"SendWithoutPackage", {Scalar(1)}, kFewSend, 1},
      {"Mode5", {Scalar(5)}, kWrongMode, 1},
      // The state mode is 6 alone: with anything more it is the error it was.
      {"Mode6WithPackage", {Scalar(6), Row({17, 1, 65, 83})}, kWrongMode + kMismatch, 1},
      {"Mode6FromVector", {Row({6, 6})}, kNotScalar, 1},
      {"Mode0", {Scalar(0)}, kWrongMode, 1},
      {"ModeNaN", {Scalar(kNaN)}, kWrongMode, 1},
      {"ModeInfinity", {Scalar(-kInf)}, kWrongMode, 1},
      {"Mode2To32Plus1", {Scalar(4294967297.0)}, kWrongMode, 1},
      {"ReceiveWithPackage", {Scalar(2), Row({17, 1, 65, 83})}, kMismatch, 1},
      {"TextPackage", {Scalar(1), Text(4)}, kMismatch, 1},
      {"SparsePackage", {Scalar(1), Sparse(1, 100000, {17})}, kMismatch, 1},
      {"ThreeArguments", {Scalar(1), Row({17, 1, 65, 83}), Scalar(0)}, kTooMany, 1},
      {"WrongChecksum", {Scalar(1), Row({17, 1, 65, 84})}, kIncorrect, 1},
      {"WrongLength", {Scalar(1), Row({17, 2, 65, 83})}, kIncorrect, 1},
      {"WrongCommand", {Scalar(1), Row({19, 1, 65, 85})}, kIncorrect, 1},
      {"NaNLength", {Scalar(1), Row({17, kNaN, 65, 83})}, kIncorrect, 1},
      {"Element300", {Scalar(1), Row({17, 1, 300, 62})}, Element(3), 1},
      {"ElementMinus1", {Scalar(1), Row({17, 1, -1, 17})}, Element(3), 1},
      {"ElementNaN", {Scalar(1), Row({17, 1, kNaN, 83})}, Element(3), 1},
      {"ElementInfinity", {Scalar(1), Row({17, 1, kInf, 83})}, Element(3), 1},
      {"FirstBadElementOnly", {Scalar(1), Row({17, 1, 300, 1e300})}, Element(3), 1},
      {"MatrixByColumns", {Scalar(1), Matrix(2, 4, {17, 1, 300, 62, 0, 0, 0, 0})}, Element(3), 1},
      {"TooLong", {Scalar(1), Row(Request(129, 17))}, kTooLong, 1},
      {"TooLongAndIncorrect", {Scalar(1), Row(std::vector<double>(200, 0.0))},
       kTooLong + kIncorrect, 1},
      {"ThreeElements", {Scalar(1), Row({17, 0, 17})}, kTooShort, 1},
      {"ThreeElementsIncorrect", {Scalar(1), Row({17, 1, 65})}, kTooShort + kIncorrect, 1},
      {"OneElement", {Scalar(1), Scalar(17)}, kTooShort, 1},
      {"EmptyPackage", {Scalar(1), Row({})}, kTooShort, 1},
      {"ValidRequestNoServer", {Scalar(1), Row({17, 1, 65.9, 83.2})}, kNoServer, 1},
      {"LongestRequestNoServer", {Scalar(1), Row(Request(128, 17))}, kNoServer, 1},
      {"ReceiveNoServer", {Scalar(2.7)}, kNoServer, 1},
      {"ShutdownNoServer", {Scalar(3)}, kNoServer, 1},
  };
  return cases;
}

namespace {

// Only ever compared, never dereferenced. It differs from null, so a slot set to null can be told
// from one left alone.
mxArray* const kUntouched = reinterpret_cast<mxArray*>(static_cast<std::uintptr_t>(0x5a5a5a50u));

// Copies the values out, so the result outlives the array; an array without data gives an empty
// vector.
std::vector<double> Values(const mxArray* array) {
  const std::size_t count = mxGetM(array) * mxGetN(array);
  const double* data = mxGetPr(array);
  return data ? std::vector<double>(data, data + count) : std::vector<double>();
}

}  // namespace

Outcome Call(MexFunction gateway, const std::vector<Argument>& arguments, int nlhs) {
  std::vector<const mxArray*> prhs;
  for (const Argument& argument : arguments) {
    prhs.push_back(TestNewArray(argument.kind, argument.rows, argument.columns,
                                argument.stored.data(), argument.stored.size()));
  }
  // MATLAB always provides the first slot.
  mxArray* plhs[kMostOutputs];
  // All nine slots are marked, whatever nlhs is, so a write beyond the requested outputs shows up
  // too.
  for (mxArray*& slot : plhs) slot = kUntouched;
  // Drops text from earlier calls, so that outcome.printed holds this call's alone.
  TestClearPrinted();
  gateway(nlhs, plhs, static_cast<int>(prhs.size()), prhs.empty() ? nullptr : prhs.data());

  Outcome outcome;
  outcome.printed = TestPrinted();
  outcome.outputsCreated = TestCreatedArrays();
  // A null first slot counts as not set, unlike the later slots, where null still counts as
  // written.
  if (plhs[0] != kUntouched && plhs[0]) {
    outcome.firstSet = true;
    outcome.first = Values(plhs[0]);
    outcome.firstRows = mxGetM(plhs[0]);
    outcome.firstColumns = mxGetN(plhs[0]);
  }
  struct {
    mxArray* slot;
    bool* set;
    std::vector<double>* values;
    std::size_t* rows;
    std::size_t* columns;
  } later[] = {
      {plhs[1], &outcome.secondSet, &outcome.second, &outcome.secondRows,
       &outcome.secondColumns},
      {plhs[2], &outcome.thirdSet, &outcome.third, &outcome.thirdRows, &outcome.thirdColumns},
  };
  // Covers nlhs from 4 to 9, that is slots 3 to 8; the first three outputs have fields of their
  // own. The upper limit keeps the index inside plhs.
  if (nlhs > 3 && nlhs <= kMostOutputs && plhs[nlhs - 1] != kUntouched) {
    outcome.lastSet = true;
    if (plhs[nlhs - 1]) outcome.last = Values(plhs[nlhs - 1]);
  }
  for (const auto& output : later) {
    if (output.slot == kUntouched) continue;
    *output.set = true;
    if (output.slot) {
      *output.values = Values(output.slot);
      *output.rows = mxGetM(output.slot);
      *output.columns = mxGetN(output.slot);
    }
  }
  // Must stay after the last read through plhs, as the sizes and values come from these arrays.
  TestFreeArrays();
  return outcome;
}

// Shows each newline as a visible \n and adds quotes, so a failed comparison prints on one line
// and stray blanks at the ends can be seen.
std::string Escaped(const std::string& text) {
  std::string escaped;
  for (char c : text) {
    if (c == '\n') {
      escaped += "\\n";
    } else {
      escaped += c;
    }
  }
  return "\"" + escaped + "\"";
}

}  // namespace gatewaytest
