// The Windows side of the soak: a host of ours that loads vantrix.mexw32 or
// vantrix.mexw64 (with the test libmx.dll and libmex.dll beside it, as
// MATLAB would with its own) and runs the exchanges of soak_session.m
// through mexFunction with the exchange mode, vantrix(5, request, ticket),
// slice after slice as vantrix_exchange.m does, so that several hosts on
// one server each get their own answers. It prints the same line per
// exchange as the Octave session, with the identifiers vantrix_exchange
// raises.
//
//   soak_host MODULE SLOT SESSIONS ID FIRST COUNT SEED TIMEOUT
//   soak_host MODULE shutdown        (vantrix(3))
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "gateway_loader.h"
#include "mex_doubles.h"
#include "platform/sleep.h"

namespace {

using gatewaytest::MexFunction;

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

struct Result {
  double code = 1;
  std::vector<double> row;
  double third = 0;  // the third output: the exchange mode's ticket or rule
};

// One mexFunction call with `outputs` outputs; every array freed after.
Result Call(MexFunction gateway, double mode, const std::vector<double>* package, int outputs,
            const double* ticket = nullptr) {
  TestClearPrinted();
  const mxArray* arguments[3];
  arguments[0] = TestNewArray(kTestDense, 1, 1, &mode, 1);
  int count = 1;
  if (package) {
    arguments[1] = TestNewArray(kTestDense, 1, package->size(), package->data(), package->size());
    count = 2;
  }
  if (package && ticket) {
    arguments[2] = TestNewArray(kTestDense, 1, 1, ticket, 1);
    count = 3;
  }
  mxArray* results[3] = {nullptr, nullptr, nullptr};
  gateway(outputs, results, count, arguments);
  Result result;
  if (results[0]) result.code = mxGetPr(results[0])[0];
  if (outputs > 1 && results[1]) {
    const std::size_t n = mxGetM(results[1]) * mxGetN(results[1]);
    const double* values = mxGetPr(results[1]);
    result.row.assign(values, values + n);
  }
  if (outputs > 2 && results[2]) result.third = mxGetPr(results[2])[0];
  TestFreeArrays();
  return result;
}

std::vector<double> Request(int command, const std::vector<int>& payload) {
  std::vector<double> request = {static_cast<double>(command),
                                 static_cast<double>(payload.size())};
  unsigned sum = command + static_cast<unsigned>(payload.size());
  for (int value : payload) {
    request.push_back(value);
    sum += static_cast<unsigned>(value);
  }
  request.push_back(sum % 256);
  return request;
}

// The outcome of one exchange, as vantrix_exchange names it: "" with
// `answer` set, or the error's identifier. The same rules as the MATLAB
// loop: the first call has no clock; then status 2 (not posted yet) runs
// out after `timeout` from the first call, status 3 (posted, no answer
// yet) after `timeout` from the first call that saw it posted.
std::string Exchange(MexFunction gateway, const std::vector<double>& request, double timeout,
                     std::vector<double>& answer) {
  Result slice = Call(gateway, 5, &request, 3);
  double status = slice.code;
  double ticket = slice.third;
  const auto started = std::chrono::steady_clock::now();
  bool posted = false;
  std::chrono::steady_clock::time_point postedAt;
  while (status != 0) {
    if (status == 3 || (status == 1 && ticket != 0)) {
      if (!posted) {
        posted = true;
        postedAt = std::chrono::steady_clock::now();
      } else if (Seconds(postedAt) >= timeout) {
        return "vantrix:timeout";
      }
    } else if (status == 2) {
      if (Seconds(started) >= timeout) return "vantrix:notReady";
    } else if (status == 8) {
      // Our requests are full double rows: any refusal is a fault here.
      return "vantrix:badRequest";
    } else if (status == 4) {
      return "vantrix:badReply";
    } else if (status == 5) {
      return "vantrix:noServer";
    } else if (status == 6) {
      return "vantrix:lost";
    } else {
      // 7 (shutting down) and 1 without a ticket (a channel operation failed)
      return "vantrix:notReady";
    }
    slice = Call(gateway, 5, &request, 3, &ticket);
    status = slice.code;
    ticket = slice.third;
  }
  answer = slice.row;
  return "";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: soak_host MODULE SLOT SESSIONS ID FIRST COUNT SEED TIMEOUT\n");
    return 2;
  }
  std::string error;
  const MexFunction gateway = gatewaytest::LoadGateway(argv[1], error);
  if (!gateway) {
    std::fprintf(stderr, "soak_host: %s\n", error.c_str());
    return 1;
  }
  if (std::strcmp(argv[2], "shutdown") == 0) {
    return Call(gateway, 3, nullptr, 1).code == 0 ? 0 : 1;
  }
  if (argc != 9) return 2;
  const int slot = std::atoi(argv[2]);
  const int sessions = std::atoi(argv[3]);
  const int id = std::atoi(argv[4]);
  const long first = std::atol(argv[5]);
  const long count = std::atol(argv[6]);
  std::mt19937 random(static_cast<unsigned>(std::strtoul(argv[7], nullptr, 10)));
  const double timeout = std::atof(argv[8]);
  const int classes = 158 / sessions;
  std::uniform_int_distribution<int> byte(0, 255);
  for (long k = 0; k < count; ++k) {
    const long sequence = first + k;
    const int p0 = 1 + slot + sessions * static_cast<int>(sequence % classes);
    std::vector<int> payload = {p0};
    std::vector<double> expected;
    int command = 17;
    if (random() % 2 == 0) {
      const int filler = static_cast<int>(random() % 8);
      for (int i = 0; i < filler; ++i) payload.push_back(byte(random));
      expected = {static_cast<double>(p0 + 1)};
    } else {
      command = 18;
      const int total = 5 + static_cast<int>(random() % 124);
      payload.push_back(id % 256);
      payload.push_back(static_cast<int>((sequence >> 16) & 255));
      payload.push_back(static_cast<int>((sequence >> 8) & 255));
      payload.push_back(static_cast<int>(sequence & 255));
      while (static_cast<int>(payload.size()) < total) payload.push_back(byte(random));
      const int n = total < 124 ? total : 124;
      unsigned sum = static_cast<unsigned>(p0 + n);
      expected = {2, static_cast<double>(p0), static_cast<double>(n)};
      for (int i = 0; i < n; ++i) {
        expected.push_back(payload[static_cast<std::size_t>(i)]);
        sum += static_cast<unsigned>(payload[static_cast<std::size_t>(i)]);
      }
      expected.push_back(sum % 256);
    }
    const double noise = 160 + (p0 % 32);
    const auto started = std::chrono::steady_clock::now();
    std::vector<double> answer;
    std::string outcome = Exchange(gateway, Request(command, payload), timeout, answer);
    const double elapsed = Seconds(started);
    if (outcome.empty()) {
      if (answer == expected) {
        outcome = "own";
      } else if (!answer.empty() && answer[0] == noise) {
        outcome = "noisy";
      } else {
        outcome = "wrong";
        std::fprintf(stderr, "wrong answer: command %d, p0 %d, sequence %ld: got %zu values, first %g\n",
                     command, p0, sequence, answer.size(), answer.empty() ? -1.0 : answer[0]);
      }
    }
    std::printf("%s %ld %.4f\n", outcome.c_str(), sequence, elapsed);
    std::fflush(stdout);
    // No server (killed, not yet started again) or no port (pulled, not
    // yet back): wait a little, as the Octave session does.
    if (outcome == "vantrix:noServer" || outcome == "vantrix:badReply") platform::SleepMs(50);
  }
  std::printf("done\n");
  std::fflush(stdout);
  return 0;
}
