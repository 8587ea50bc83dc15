// GetData and SetData on arbitrary block contents and packages: a copy is
// made exactly when the length fits, never runs past either buffer, and
// always ends with its terminator.
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "channel/conduit.h"
#include "fuzz_input.h"

namespace {

// A key of this process's own, from its process id (four letters or
// digits), so that two fuzzers never share a block even in one /dev/shm.
// The runner gives each target a private /dev/shm as well.
ChannelKey ProcessKey() {
  static const char kSymbols[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  constexpr unsigned kBase = sizeof(kSymbols) - 1;
  unsigned id = static_cast<unsigned>(getpid());
  ChannelKey key = {};
  for (std::uint16_t& value : key.value) {
    value = static_cast<std::uint16_t>(kSymbols[id % kBase] - '0');
    id /= kBase;
  }
  return key;
}

ComConduit& Server() {
  static ComConduit* server = [] {
    auto* s = new ComConduit;
    if (!s->StartServer(ProcessKey())) __builtin_trap();
    // Names of this process's own are not left behind in a shared /dev/shm.
    std::atexit([] { Server().Shutdown(); });
    return s;
  }();
  return *server;
}

struct GuardedPackage {
  DataPackage package;
  std::uint16_t guard[8];
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ComConduit& server = Server();
  ChannelBlock* block = server.GetBlock();
  fuzzinput::Reader input(data, size);

  // Arbitrary block contents, as a faulty or hostile writer might leave them.
  std::uint8_t* raw = reinterpret_cast<std::uint8_t*>(block);
  for (std::size_t i = 0; i < sizeof(ChannelBlock); ++i) raw[i] = input.Byte();
  GuardedPackage out;
  std::memset(&out, 0xA5, sizeof(out));
  const std::uint16_t storedLength = block->package[1];
  const bool fetched = server.GetData(out.package);
  FUZZ_CHECK(fetched == (storedLength <= kMaxPackageLength));
  for (std::uint16_t g : out.guard) FUZZ_CHECK(g == 0xA5A5);
  if (fetched) {
    const int count = PackageElementCount(storedLength);
    for (int i = 0; i < count; ++i) FUZZ_CHECK(out.package.element[i] == block->package[i]);
    FUZZ_CHECK(out.package.element[count] == 0);
  } else {
    FUZZ_CHECK(out.package.element[0] == 0xA5A5);
  }

  // An arbitrary package stored.
  DataPackage in;
  for (int i = 0; i < kPackageCapacity; ++i) in.element[i] = input.Element();
  const std::uint16_t before = block->package[0];
  const bool stored = server.SetData(in);
  FUZZ_CHECK(stored == (in.element[1] <= kMaxPackageLength));
  if (stored) {
    const int count = PackageElementCount(in.element[1]);
    for (int i = 0; i < count; ++i) FUZZ_CHECK(block->package[i] == in.element[i]);
    FUZZ_CHECK(block->package[count] == 0);
  } else {
    FUZZ_CHECK(block->package[0] == before);
  }
  return 0;
}
