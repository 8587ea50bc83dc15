// libmx for the tests: dense, sparse and text arrays, and the matrices the
// extension creates for its outputs.
#include <cstring>
#include <vector>

#include "mex_doubles.h"

struct mxArray {
  int kind;
  std::size_t rows;
  std::size_t columns;
  double* data;  // exactly as many values as the array stores; null when none
};

namespace {

// Room for far more arrays than one call makes, so that keeping track of
// them takes no heap block of its own during a call.
std::vector<mxArray*>& Arrays() {
  static std::vector<mxArray*> arrays = [] {
    std::vector<mxArray*> reserved;
    reserved.reserve(256);
    return reserved;
  }();
  return arrays;
}
int createdByExtension = 0;
int outputAllocations = 0;

mxArray* Make(int kind, std::size_t rows, std::size_t columns, std::size_t storedCount,
              int* allocations) {
  mxArray* array = new mxArray{kind, rows, columns, nullptr};
  ++*allocations;
  if (storedCount) {
    array->data = new double[storedCount]();
    ++*allocations;
  }
  Arrays().push_back(array);
  return array;
}

}  // namespace

extern "C" {

VANTRIX_MX_DOUBLE_API mxArray* TestNewArray(int kind, std::size_t rows, std::size_t columns,
                                            const double* stored, std::size_t storedCount) {
  int allocations = 0;
  mxArray* array = Make(kind, rows, columns, storedCount, &allocations);
  if (storedCount) std::memcpy(array->data, stored, storedCount * sizeof(double));
  return array;
}

VANTRIX_MX_DOUBLE_API int TestCreatedArrays() { return createdByExtension; }

VANTRIX_MX_DOUBLE_API int TestOutputAllocations() { return outputAllocations; }

VANTRIX_MX_DOUBLE_API void TestFreeArrays() {
  for (mxArray* array : Arrays()) {
    delete[] array->data;
    delete array;
  }
  Arrays().clear();
  createdByExtension = 0;
  outputAllocations = 0;
}

VANTRIX_MX_DOUBLE_API bool mxIsDouble(const mxArray* array) { return array->kind != kTestText; }

VANTRIX_MX_DOUBLE_API bool mxIsSparse(const mxArray* array) { return array->kind == kTestSparse; }

VANTRIX_MX_DOUBLE_API std::size_t mxGetM(const mxArray* array) { return array->rows; }

VANTRIX_MX_DOUBLE_API std::size_t mxGetN(const mxArray* array) { return array->columns; }

VANTRIX_MX_DOUBLE_API double* mxGetPr(const mxArray* array) {
  return array->kind == kTestText ? nullptr : array->data;
}

VANTRIX_MX_DOUBLE_API mxArray* mxCreateDoubleMatrix_730(std::size_t m, std::size_t n,
                                                        mxComplexity flag) {
  if (flag != mxREAL) return nullptr;  // the extension only makes real matrices
  ++createdByExtension;
  return Make(kTestDense, m, n, m * n, &outputAllocations);
}
}
