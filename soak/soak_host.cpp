// The Windows side of the soak: a host of ours that loads vantrix.mexw32 or
// vantrix.mexw64 (with the test libmx.dll and libmex.dll beside it, as
// MATLAB would with its own) and runs the exchanges of soak_session.m
// through mexFunction: a post with vantrix(1), retried while the server is
// not ready, then vantrix(2) with three outputs until the block holds what
// the server stored. It prints the same line per exchange as the Octave
// session, with the identifiers vantrix_exchange would raise.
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
  double answered = 0;
  bool noServer = false;
};

// One mexFunction call with `outputs` outputs; every array freed after.
Result Call(MexFunction gateway, double mode, const std::vector<double>* package, int outputs) {
  TestClearPrinted();
  const mxArray* arguments[2];
  arguments[0] = TestNewArray(kTestDense, 1, 1, &mode, 1);
  int count = 1;
  if (package) {
    arguments[1] = TestNewArray(kTestDense, 1, package->size(), package->data(), package->size());
    count = 2;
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
  if (outputs > 2 && results[2]) result.answered = mxGetPr(results[2])[0];
  result.noServer = std::strstr(TestPrinted(), "StartClient() failed.") != nullptr;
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

// The outcome of one exchange, as vantrix_exchange would name it.
std::string Exchange(MexFunction gateway, const std::vector<double>& request, double timeout,
                     std::vector<double>& answer) {
  auto started = std::chrono::steady_clock::now();
  int attempts = 0;
  for (;;) {
    const Result posted = Call(gateway, 1, &request, 1);
    if (posted.code == 0) break;
    if (posted.code == 1) return posted.noServer ? "vantrix:noServer" : "vantrix:notReady";
    if (Seconds(started) >= timeout) return "vantrix:notReady";
    if (++attempts > 5) platform::SleepMs(2);
  }
  started = std::chrono::steady_clock::now();
  for (int polls = 0;; ++polls) {
    const Result fetched = Call(gateway, 2, nullptr, 3);
    if (fetched.code == 0 && fetched.answered == 1) {
      if (fetched.row.empty()) return "vantrix:badReply";
      answer = fetched.row;
      return "";
    }
    if (fetched.code != 0 && fetched.noServer) return "vantrix:noServer";
    if (Seconds(started) >= timeout) return "vantrix:timeout";
    if (polls > 20) platform::SleepMs(1);
  }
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
    // No server (killed, not yet started again): wait a little, as the
    // Octave session does.
    if (outcome == "vantrix:noServer") platform::SleepMs(50);
  }
  std::printf("done\n");
  std::fflush(stdout);
  return 0;
}
