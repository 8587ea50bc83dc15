// The device link building replies from an arbitrary byte stream: the reply
// always fits the package area, and what goes out is the request's low bytes.
#include <cstring>
#include <vector>

#include "fuzz_input.h"
#include "server/device_link.h"

namespace {

// A line that delivers the fuzzer's bytes in reads of varying size, as a
// slow or faulty device would.
class ScriptedLine : public platform::SerialIo {
 public:
  explicit ScriptedLine(fuzzinput::Reader& input) : input_(input) {}
  platform::SerialStatus Write(const std::uint8_t* bytes, std::size_t count) override {
    // Whatever was queued is dropped right before the frame goes out.
    writtenAfterDiscard = discarded;
    written.insert(written.end(), bytes, bytes + count);
    return {};
  }
  bool DiscardInput() override {
    discarded = true;
    return true;
  }
  platform::SerialStatus Read(std::uint8_t* buffer, std::size_t count,
                              std::size_t* received) override {
    std::size_t offer = input_.Byte() % (count + 1);
    std::size_t got = 0;
    while (got < offer && !input_.Empty()) buffer[got++] = input_.Byte();
    *received = got;
    now += 50;  // a read that brings less than it asked for lasts its 50 ms
    return {};
  }
  // Bursts of any size, none at all where the device went quiet.
  platform::SerialStatus ReadAvailable(std::uint8_t* buffer, std::size_t count,
                                       std::size_t* received) override {
    return Read(buffer, count, received);
  }
  platform::SerialStatus Reopen() override { return {}; }
  platform::SerialStatus Close() override { return {}; }
  static std::int64_t Now() { return now; }
  static std::int64_t now;
  std::vector<std::uint8_t> written;
  bool discarded = false;
  bool writtenAfterDiscard = false;

 private:
  fuzzinput::Reader& input_;
};

std::int64_t ScriptedLine::now = 0;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzinput::Reader input(data, size);
  DataPackage request;
  for (int i = 0; i < kPackageCapacity; ++i) request.element[i] = input.Element();
  ScriptedLine line(input);
  DeviceLink link(line, ScriptedLine::Now);
  for (int exchange = 0; exchange < 3 && !input.Empty(); ++exchange) {
    line.written.clear();
    line.discarded = false;
    line.writtenAfterDiscard = false;
    const bool sent = link.WritePackage(request);
    FUZZ_CHECK(line.writtenAfterDiscard == sent);
    if (sent) {
      const std::size_t count = PackageElementCount(request.element[1]);
      FUZZ_CHECK(request.element[1] <= kMaxPackageLength);
      FUZZ_CHECK(line.written.size() == count);
      for (std::size_t i = 0; i < count; ++i) {
        FUZZ_CHECK(line.written[i] == (request.element[i] & 0xFF));
      }
    } else {
      FUZZ_CHECK(line.written.empty());
    }
    DataPackage reply;
    std::memset(&reply, 0xA5, sizeof(reply));
    const bool answered = link.ReadReply(request.element[0], reply);
    FUZZ_CHECK(reply.element[0] == 0);
    FUZZ_CHECK(reply.element[1] <= kMaxPackageLength);
    if (answered) {
      FUZZ_CHECK(request.element[0] == 17 || request.element[0] == 18);
      // A short reply ends in its checksum position's 0, a long one in a
      // terminator after its closing byte.
      const int end = (request.element[0] == 17) ? 3 : PackageElementCount(reply.element[1]);
      FUZZ_CHECK(reply.element[end] == 0);
    } else {
      // The empty package, for a broken answer as for another command:
      // nothing of an earlier answer is stored again.
      FUZZ_CHECK(reply.element[1] == 0 && reply.element[2] == 0);
    }
    request.element[0] = static_cast<std::uint16_t>(17 + (input.Byte() & 1));
  }
  return 0;
}
