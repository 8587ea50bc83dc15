/*
 * Builds and reads packages, plays the client on the server's channel, and spells out the console
 * text the tests expect. An exchange has two halves: Post takes the ready signal, stores the
 * request and signals it; AwaitReply takes the ready signal again, copies the reply and gives the
 * signal back for the next client. Each call opens and shuts down its own conduit, so calls share
 * no state except the channel itself.
 */
#include "server_helpers.h"

namespace servertest {

DataPackage Package(std::initializer_list<int> elements) {
  DataPackage package = {};
  int i = 0;
  for (int element : elements) package.element[i++] = static_cast<std::uint16_t>(element);
  return package;
}

// The length comes from the count in element 1: {0, 1, 6, 0} gives 1 + 3 = 4 elements, the empty
// package 3. The capacity bound keeps a wrong count from reading past the array.
std::vector<int> StoredElements(const DataPackage& package) {
  std::vector<int> elements;
  const int count = package.element[1] + 3;
  for (int i = 0; i < count && i < kPackageCapacity; ++i) elements.push_back(package.element[i]);
  return elements;
}

bool ChannelClient::Post(const DataPackage& request, std::uint32_t waitMs) {
  ComConduit channel;
  if (!channel.StartClient(kChannelKey)) return false;
  // The order matters: nothing is stored until the ready signal is taken, and no request is
  // signalled unless the store succeeded.
  const bool posted = channel.WaitEvent(ServerReadyEvent, waitMs) == WaitTaken &&
                      channel.SetData(request) && channel.CauseEvent(RequestEvent);
  // Shutdown stands first so that it runs even when posting failed.
  return channel.Shutdown() && posted;
}

bool ChannelClient::AwaitReply(DataPackage& reply, std::uint32_t waitMs) {
  ComConduit channel;
  if (!channel.StartClient(kChannelKey)) return false;
  const bool fetched = channel.WaitEvent(ServerReadyEvent, waitMs) == WaitTaken &&
                       channel.GetData(reply) && channel.CauseEvent(ServerReadyEvent);
  return channel.Shutdown() && fetched;
}

bool ChannelClient::Exchange(const DataPackage& request, DataPackage& reply) {
  return Post(request) && AwaitReply(reply);
}

bool ChannelClient::RequestShutdown() {
  ComConduit channel;
  if (!channel.StartClient(kChannelKey)) return false;
  const bool caused = channel.CauseShutdown();
  return channel.Shutdown() && caused;
}

bool ChannelClient::ChannelExists() {
  ComConduit channel;
  const bool started = channel.StartClient(kChannelKey);
  channel.Shutdown();
  return started;
}

std::string StartupLines(const std::string& port) {
  return "\nPort: " + port + "\n\nBaud rate: 115200\n\nStartup done.\n";
}

std::string RequestDump(int iteration, const std::vector<int>& request) {
  std::string text = "After " + std::to_string(iteration) +
                     " iteration(s), Content in Shared memory (before data \nis written to LCD "
                     "buffer): \n[";
  for (std::size_t i = 0; i < request.size(); ++i) {
    text += std::to_string(request[i]) + (i + 1 < request.size() ? ", " : "]");
  }
  return text + "\n\n";
}

// Takes the elements as printed, not as stored: {0, 5, 2, 9, 1, 9, 19, 3} is shown as 2, 9, 1, 9,
// 19.
std::string ReplyDump(int iteration, const std::vector<int>& shown) {
  std::string text = "After " + std::to_string(iteration) +
                     " iteration(s), Content in Shared memory (after LCD buffer is written):\n[";
  for (std::size_t i = 0; i < shown.size(); ++i) {
    text += std::to_string(shown[i]) + (i + 1 < shown.size() ? ", " : "]");
  }
  return text + "\n\n";
}

const char kShutdownLines[] = "\nShutdown requested.\n\nClean exit.\n";

}  // namespace servertest
