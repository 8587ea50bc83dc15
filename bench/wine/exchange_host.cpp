// The exchange mode timed in a host of ours, the same code for the Windows
// builds (vantrix.mexw32 / .mexw64 under Wine, against server.exe) and the
// Linux one (vantrix.mexa64, against the native server), so that the two
// paths compare on one emulator. With --tick the Windows host first points
// the module's timed waits at Windows' default resolution (tick_model.h).
//
//   exchange_host MODULE short|long|largest COUNT [--tick]
//
// Prints "median_us X" over COUNT exchanges, each to its answer.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "gateway_loader.h"
#include "mex_doubles.h"
#if defined(_WIN32)
#include "tick_model.h"
#endif

namespace {

using gatewaytest::MexFunction;

// One call of the exchange mode; its status, and the ticket or the answer.
double Call(MexFunction gateway, const std::vector<double>& request, double* ticket,
            std::vector<double>* answer) {
  TestClearPrinted();
  double mode = 5;
  const mxArray* arguments[3];
  arguments[0] = TestNewArray(kTestDense, 1, 1, &mode, 1);
  arguments[1] = TestNewArray(kTestDense, 1, request.size(), request.data(), request.size());
  arguments[2] = TestNewArray(kTestDense, 1, 1, ticket, 1);
  mxArray* results[3] = {nullptr, nullptr, nullptr};
  gateway(3, results, *ticket != 0 ? 3 : 2, arguments);
  const double status = results[0] ? mxGetPr(results[0])[0] : 1;
  *ticket = results[2] ? mxGetPr(results[2])[0] : 0;
  if (status == 0 && results[1]) {
    const double* values = mxGetPr(results[1]);
    answer->assign(values, values + mxGetM(results[1]) * mxGetN(results[1]));
  }
  TestFreeArrays();
  return status;
}

std::vector<double> Request(const char* size) {
  if (std::strcmp(size, "short") == 0) return {17, 1, 5, 23};
  if (std::strcmp(size, "long") == 0) return {18, 2, 200, 100, 64};
  std::vector<double> request = {18, 124};
  unsigned sum = 18 + 124;
  for (int value = 0; value <= 123; ++value) {
    request.push_back(value);
    sum += value;
  }
  request.push_back(sum % 256);
  return request;
}

// Until answered (status 0), ticket after ticket; false on any other end,
// with the last status in *status.
bool Exchange(MexFunction gateway, const std::vector<double>& request, double* status) {
  double ticket = 0;
  std::vector<double> answer;
  for (int call = 0; call < 200; ++call) {
    *status = Call(gateway, request, &ticket, &answer);
    if (*status == 0) return !answer.empty();
    if (*status != 2 && *status != 3) return false;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: exchange_host MODULE short|long|largest COUNT [--tick]\n");
    return 2;
  }
  std::string error;
  const MexFunction gateway = gatewaytest::LoadGateway(argv[1], error);
  if (!gateway) {
    std::fprintf(stderr, "exchange_host: %s\n", error.c_str());
    return 1;
  }
  const std::vector<double> request = Request(argv[2]);
  const int count = std::atoi(argv[3]);
  double status = 0;
  if (!Exchange(gateway, request, &status)) return 1;  // the channel and the caches warm
  if (argc > 4 && std::strcmp(argv[4], "--tick") == 0) {
#if defined(_WIN32)
    if (tickmodel::ApplyToModuleOf(reinterpret_cast<const void*>(gateway)) < 2) return 1;
#else
    return 2;
#endif
  }
  std::vector<double> took;
  for (int k = 0; k < count; ++k) {
    const auto start = std::chrono::steady_clock::now();
    if (!Exchange(gateway, request, &status)) {
      std::fprintf(stderr, "exchange_host: exchange %d ended with status %g\n", k, status);
      return 1;
    }
    took.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
            .count());
  }
  std::sort(took.begin(), took.end());
  std::printf("median_us %.1f\n", took[took.size() / 2]);
  return 0;
}
