// relay_probe: a Windows client of the channel for the Wine tests, which
// cannot reach Wine's named objects from a native program.
//   relay_probe post e0,e1,...   take the ready signal (waiting up to 5 s),
//                                store the package, signal the request
//   relay_probe fetch            wait up to 5 s for the ready signal, print
//                                the stored package, give the signal back
//   relay_probe exchange e0,...  post, then fetch
//   relay_probe shutdown         request the server's shutdown
// Exit code 0 when every step succeeded.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "channel/conduit.h"

namespace {

constexpr std::uint32_t kWaitMs = 5000;

bool ParsePackage(const char* text, DataPackage& package) {
  package = {};
  int count = 0;
  while (*text) {
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (end == text || value < 0 || value > 0xFFFF || count >= kMaxPackageElements) return false;
    package.element[count++] = static_cast<std::uint16_t>(value);
    text = (*end == ',') ? end + 1 : end;
    if (*end != ',' && *end != '\0') return false;
  }
  return count >= 3 && package.element[1] + 3 == count;
}

bool Post(const DataPackage& package) {
  ComConduit channel;
  if (!channel.StartClient(kChannelKey)) return false;
  const bool posted = channel.WaitEvent(ServerReadyEvent, kWaitMs) == WaitTaken &&
                      channel.SetData(package) && channel.CauseEvent(RequestEvent);
  return channel.Shutdown() && posted;
}

bool Fetch() {
  ComConduit channel;
  if (!channel.StartClient(kChannelKey)) return false;
  DataPackage package = {};
  const bool fetched = channel.WaitEvent(ServerReadyEvent, kWaitMs) == WaitTaken &&
                       channel.GetData(package) && channel.CauseEvent(ServerReadyEvent);
  if (fetched) {
    const int count = package.element[1] + 3;
    for (int i = 0; i < count; ++i) std::printf(i ? " %u" : "%u", package.element[i]);
    std::printf("\n");
  }
  return channel.Shutdown() && fetched;
}

bool RequestShutdown() {
  ComConduit channel;
  if (!channel.StartClient(kChannelKey)) return false;
  const bool caused = channel.CauseShutdown();
  return channel.Shutdown() && caused;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: relay_probe post|fetch|exchange|shutdown [e0,e1,...]\n");
    return 2;
  }
  const char* what = argv[1];
  DataPackage package = {};
  bool ok = false;
  if (std::strcmp(what, "fetch") == 0) {
    ok = Fetch();
  } else if (std::strcmp(what, "shutdown") == 0) {
    ok = RequestShutdown();
  } else if (std::strcmp(what, "post") == 0 || std::strcmp(what, "exchange") == 0) {
    if (argc < 3 || !ParsePackage(argv[2], package)) {
      std::fprintf(stderr, "relay_probe: bad package\n");
      return 2;
    }
    ok = Post(package) && (std::strcmp(what, "post") == 0 || Fetch());
  }
  if (!ok) std::fprintf(stderr, "relay_probe: %s failed\n", what);
  return ok ? 0 : 1;
}
