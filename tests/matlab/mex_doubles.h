// Test doubles of MATLAB's libmx and libmex: the calls the extension makes,
// over arrays that the test builds, with everything mexPrintf prints kept.
// Under Windows they are the DLLs libmx.dll and libmex.dll that the host
// program and vantrix.mexw32/.mexw64 share; natively they are linked in.
#pragma once

#include <cstddef>

#include "matlab/mex_api.h"

#if defined(_WIN32) && defined(VANTRIX_BUILDING_MX_DOUBLE)
#define VANTRIX_MX_DOUBLE_API __declspec(dllexport)
#elif defined(_WIN32)
#define VANTRIX_MX_DOUBLE_API __declspec(dllimport)
#else
#define VANTRIX_MX_DOUBLE_API
#endif

#if defined(_WIN32) && defined(VANTRIX_BUILDING_MEX_DOUBLE)
#define VANTRIX_MEX_DOUBLE_API __declspec(dllexport)
#elif defined(_WIN32)
#define VANTRIX_MEX_DOUBLE_API __declspec(dllimport)
#else
#define VANTRIX_MEX_DOUBLE_API
#endif

extern "C" {

enum TestArrayKind { kTestDense = 0, kTestSparse = 1, kTestText = 2 };

// An argument array of rows x columns. `stored` holds the values that the
// array really has: rows * columns of them for a dense array (in column
// order), the nonzeros of a sparse one. They are copied into a block of
// exactly that size, so a read past it shows under the sanitizers.
VANTRIX_MX_DOUBLE_API mxArray* TestNewArray(int kind, std::size_t rows, std::size_t columns,
                                            const double* stored, std::size_t storedCount);
// How many arrays mxCreateDoubleMatrix_730 made since the last TestFreeArrays,
// and how many heap blocks it took for them.
VANTRIX_MX_DOUBLE_API int TestCreatedArrays();
VANTRIX_MX_DOUBLE_API int TestOutputAllocations();
// Frees every array made so far, by the test or by the extension.
VANTRIX_MX_DOUBLE_API void TestFreeArrays();

// Everything mexPrintf printed since the last TestClearPrinted (kept in a
// fixed buffer: printing allocates nothing).
VANTRIX_MEX_DOUBLE_API const char* TestPrinted();
VANTRIX_MEX_DOUBLE_API void TestClearPrinted();
}
