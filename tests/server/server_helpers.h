// Helpers of the server suite: the client end of the real channel (as the
// extension and the console client use it), and the server's texts.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "channel/conduit.h"
#include "server_output.h"

namespace servertest {

DataPackage Package(std::initializer_list<int> elements);
// Elements 0 to L + 2, the package without its terminator (L = element 1).
std::vector<int> StoredElements(const DataPackage& package);

// One client transaction per call, on the real key, each with its own
// ComConduit that is shut down before the call returns.
class ChannelClient {
 public:
  // Takes the ready signal (waiting at most waitMs for it), stores the
  // package and signals the request.
  bool Post(const DataPackage& request, std::uint32_t waitMs = 5000);
  // Waits at most waitMs for the ready signal that follows a stored reply,
  // fetches the package area, and gives the signal back for the next post.
  bool AwaitReply(DataPackage& reply, std::uint32_t waitMs = 5000);
  bool Exchange(const DataPackage& request, DataPackage& reply);
  bool RequestShutdown();
  // Whether a client can open the channel at all.
  static bool ChannelExists();
};

// The server's texts, as its tests expect them.
std::string StartupLines(const std::string& port);
std::string RequestDump(int iteration, const std::vector<int>& request);
std::string ReplyDump(int iteration, const std::vector<int>& shown);
constexpr const char* kNotice = testsupport::kRelayNotice;
extern const char kShutdownLines[];

}  // namespace servertest
