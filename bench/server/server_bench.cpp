// The relay's cost against the serial line's own time, in one run:
//  - with the emulator pacing every byte at 115200 baud 8N1, a short, a long
//    and the largest long exchange (posted, relayed, reply stored and seen
//    by the poster) against the wire time of the same bytes (goal: ratio
//    <= 1.1), and against one process exchanging the same frame with the
//    paced emulator itself (what the pty and the emulator cost without
//    the relay);
//  - with the emulator and the server at 9600 baud (--baud), the same three
//    exchanges against the wire time at that rate (goal: ratio <= 1.1): a
//    slow line's exchange takes the wire's time, not a wait beyond it;
//  - with an instant emulator, the same round trip against one process that
//    writes the frame to the pty and reads the answer itself.
// Starts the real server and emulator; uses the real channel key, so run it
// where no other server runs (scripts/isolated gives a private /dev/shm).
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "channel/conduit.h"
#include "platform/serial_port.h"
#include "bench/support/best_of_rounds.h"
#include "relay_fixture.h"

namespace {

constexpr int kRounds = 200;
constexpr double kByteUs = 10.0 * 1e6 / 115200.0;

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

DataPackage Package(std::initializer_list<int> elements) {
  DataPackage package = {};
  int i = 0;
  for (int e : elements) package.element[i++] = static_cast<std::uint16_t>(e);
  return package;
}

const DataPackage kShort = Package({17, 1, 5, 23});       // answer: 1 byte
const DataPackage kLong = Package({18, 2, 200, 100, 64});  // answer: 2 200 2 200 100 246 3
constexpr int kShortWireBytes = 4 + 1;
constexpr int kLongWireBytes = 5 + 7;
// 131 bytes out; head, 124 data bytes, checksum and closing byte back.
constexpr int kLargestAnswerBytes = 3 + 124 + 2;
constexpr int kLargestWireBytes = 131 + kLargestAnswerBytes;

DataPackage Largest() {
  DataPackage package = {};
  package.element[0] = LongReplyCommand;
  package.element[1] = 128;
  unsigned sum = LongReplyCommand + 128;
  for (int i = 2; i < 130; ++i) sum += package.element[i] = static_cast<std::uint16_t>(i);
  package.element[130] = static_cast<std::uint16_t>(sum & 0xFF);
  return package;
}

// One client end kept open: each round takes the ready signal, posts, waits
// for the ready signal that follows the stored reply, fetches it and gives
// the signal back.
bool Exchange(ComConduit& channel, const DataPackage& request, double& elapsedUs) {
  DataPackage reply = {};
  const double start = bench::NowUs();
  if (channel.WaitEvent(ServerReadyEvent, 5000) != WaitTaken) return false;
  if (!channel.SetData(request) || !channel.CauseEvent(RequestEvent)) return false;
  if (channel.WaitEvent(ServerReadyEvent, 5000) != WaitTaken) return false;
  if (!channel.GetData(reply)) return false;
  elapsedUs = bench::NowUs() - start;
  return channel.CauseEvent(ServerReadyEvent) && reply.element[0] == 0 && reply.element[1] >= 1;
}

bool MeasureRelay(testsupport::RelayFixture& relay, const DataPackage& request, double& medianUs,
                  int rounds = kRounds) {
  ComConduit channel;
  if (!channel.StartClient(kChannelKey)) return false;
  std::vector<double> times;
  for (int round = 0; round < rounds; ++round) {
    double us = 0;
    if (!Exchange(channel, request, us)) return false;
    times.push_back(us);
    // Keep the server's console pipe from filling (outside the timing).
    if (round % 40 == 39) relay.ServerOut();
  }
  channel.Shutdown();
  medianUs = Median(times);
  return true;
}

bool MeasureDirect(const std::string& terminal, const DataPackage& request, int answerBytes,
                   double& medianUs, int rounds = kRounds) {
  platform::SerialPort port;
  std::uint32_t baud = 0;
  if (!port.Open(terminal.c_str()).ok || !port.ReadSettings().ok || !port.ReadTimeouts().ok ||
      !port.ApplyLineSettings(&baud).ok || !port.ApplyTimeouts().ok) {
    return false;
  }
  std::uint8_t frame[kPackageCapacity];
  const int count = request.element[1] + 3;
  for (int i = 0; i < count; ++i) frame[i] = static_cast<std::uint8_t>(request.element[i]);
  std::vector<double> times;
  for (int round = 0; round < rounds; ++round) {
    std::uint8_t answer[kPackageCapacity];
    std::size_t got = 0, total = 0;
    const double start = bench::NowUs();
    if (!port.Write(frame, static_cast<std::size_t>(count)).ok) return false;
    while (total < static_cast<std::size_t>(answerBytes)) {
      if (!port.Read(answer + total, static_cast<std::size_t>(answerBytes) - total, &got).ok ||
          got == 0) {
        return false;
      }
      total += got;
    }
    times.push_back(bench::NowUs() - start);
  }
  medianUs = Median(times);
  return port.Close().ok;
}

bool ShutDown(testsupport::RelayFixture& relay) {
  ComConduit channel;
  if (!channel.StartClient(kChannelKey)) return false;
  const bool caused = channel.CauseShutdown();
  channel.Shutdown();
  const testsupport::ProgramResult end = relay.WaitForServerExit(10000);
  relay.Stop();
  return caused && end.exitCode == 0;
}

}  // namespace

int main() {
  constexpr int kLargestRounds = 40;
  const DataPackage largest = Largest();
  double pacedShort = 0, pacedLong = 0, pacedLargest = 0;
  double lineShort = 0, lineLong = 0, lineLargest = 0;
  {
    testsupport::RelayFixture relay({{"--pace"}});
    if (!relay.StartEmulator() || !MeasureDirect(relay.TerminalPath(), kShort, 1, lineShort) ||
        !MeasureDirect(relay.TerminalPath(), kLong, 7, lineLong) ||
        !MeasureDirect(relay.TerminalPath(), largest, kLargestAnswerBytes, lineLargest,
                       kLargestRounds) ||
        !relay.StartServer() || !MeasureRelay(relay, kShort, pacedShort) ||
        !MeasureRelay(relay, kLong, pacedLong) ||
        !MeasureRelay(relay, largest, pacedLargest, kLargestRounds) || !ShutDown(relay)) {
      std::fprintf(stderr, "paced relay failed: %s\n", relay.Error().c_str());
      return 1;
    }
  }
  struct Row {
    const char* name;
    double relayUs, lineUs;
    int wireBytes;
  } rows[] = {{"short exchange", pacedShort, lineShort, kShortWireBytes},
              {"long exchange", pacedLong, lineLong, kLongWireBytes},
              {"largest long exchange", pacedLargest, lineLargest, kLargestWireBytes}};
  std::printf("paced line, 115200 baud 8N1 (medians):\n");
  for (const Row& row : rows) {
    const double wireUs = row.wireBytes * kByteUs;
    std::printf("  %-22s relay %8.1f us, wire time %8.1f us, ratio %.3f (goal <= 1.1);\n"
                "  %-22s one process on the paced pty %8.1f us, relay/that %.3f\n",
                row.name, row.relayUs, wireUs, row.relayUs / wireUs, "", row.lineUs,
                row.relayUs / row.lineUs);
  }

  {
    constexpr int kSlowRounds = 10;
    constexpr double kSlowByteUs = 10.0 * 1e6 / 9600.0;
    testsupport::RelayConfig config;
    config.emulatorOptions = {"--pace", "--baud", "9600"};
    config.serverOptions = {"--baud=9600", "--quiet"};
    testsupport::RelayFixture relay(config);
    double slowShort = 0, slowLong = 0, slowLargest = 0;
    if (!relay.Start() || !MeasureRelay(relay, kShort, slowShort, kSlowRounds) ||
        !MeasureRelay(relay, kLong, slowLong, kSlowRounds) ||
        !MeasureRelay(relay, largest, slowLargest, kSlowRounds) || !ShutDown(relay)) {
      std::fprintf(stderr, "9600 baud relay failed: %s\n", relay.Error().c_str());
      return 1;
    }
    const Row slowRows[] = {{"short exchange", slowShort, 0, kShortWireBytes},
                            {"long exchange", slowLong, 0, kLongWireBytes},
                            {"largest long exchange", slowLargest, 0, kLargestWireBytes}};
    std::printf("paced line, 9600 baud 8N1 (median of %d):\n", kSlowRounds);
    for (const Row& row : slowRows) {
      const double wireUs = row.wireBytes * kSlowByteUs;
      std::printf("  %-22s relay %9.1f us, wire time %9.1f us, ratio %.3f (goal <= 1.1)\n",
                  row.name, row.relayUs, wireUs, row.relayUs / wireUs);
    }
  }

  double relayShort = 0, relayLong = 0, directShort = 0, directLong = 0;
  {
    testsupport::RelayFixture relay;
    if (!relay.StartEmulator() ||
        !MeasureDirect(relay.TerminalPath(), kShort, 1, directShort) ||
        !MeasureDirect(relay.TerminalPath(), kLong, 7, directLong) || !relay.StartServer() ||
        !MeasureRelay(relay, kShort, relayShort) || !MeasureRelay(relay, kLong, relayLong) ||
        !ShutDown(relay)) {
      std::fprintf(stderr, "instant relay failed: %s\n", relay.Error().c_str());
      return 1;
    }
  }
  std::printf("instant emulator (median of %d):\n", kRounds);
  std::printf("  short: relay %7.1f us, direct pty exchange %7.1f us, ratio %.2f\n", relayShort,
              directShort, relayShort / directShort);
  std::printf("  long:  relay %7.1f us, direct pty exchange %7.1f us, ratio %.2f\n", relayLong,
              directLong, relayLong / directLong);
  return 0;
}
