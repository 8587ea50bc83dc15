// The channel object of the relay: the block's header and package, copied
// in and out under the lock.
#include "channel/conduit.h"

ComConduit::~ComConduit() { ComConduit::Shutdown(); }

bool ComConduit::StartServer(const ChannelKey& key) {
  if (!Conduit::StartServer(key)) return false;
  block = static_cast<ChannelBlock*>(SharedView());
  session = static_cast<SessionObject*>(SessionView());
  // Start state of the header and the tags, written under the lock
  // (which waits for a live process that holds it) before the first ready
  // signal.
  if (!TakeLock()) {
    Shutdown();
    return false;
  }
  block->SetReplyNumber(0);
  block->shutdownFlag = 0;
  block->ClearMark();
  // And the empty package: a request that a server killed before it took
  // it left in the block would, with its command zeroed, pass the reply
  // test as a short reply carrying the request's own first payload value.
  block->package[0] = 0;
  block->package[1] = 0;
  block->package[2] = 0;
  session->tags = ExchangeTags();
  GiveBackLock();
  // No answer is due and no session waits yet (an earlier server's hints
  // may be left in an object taken over).
  ResetTurnHints();
  return true;
}

bool ComConduit::StartClient(const ChannelKey& key) {
  if (!Conduit::StartClient(key)) return false;
  block = static_cast<ChannelBlock*>(SharedView());
  session = static_cast<SessionObject*>(SessionView());
  return true;
}

bool ComConduit::Shutdown() {
  const bool result = Conduit::Shutdown();
  // Cleared even when a close failed: the views are gone either way.
  block = nullptr;
  session = nullptr;
  return result;
}

bool ComConduit::CopyOut(DataPackage& buffer) {
  const std::uint16_t length = *static_cast<volatile std::uint16_t*>(&block->package[1]);
  if (length > kMaxPackageLength) return false;
  const int count = PackageElementCount(length);
  for (int i = 0; i < count; ++i) buffer.element[i] = block->package[i];
  buffer.element[count] = 0;
  return true;
}

void ComConduit::CopyIn(const DataPackage& package) {
  const int count = PackageElementCount(package.element[1]);
  for (int i = 0; i < count; ++i) block->package[i] = package.element[i];
  block->package[count] = 0;
}

bool ComConduit::GetData(DataPackage& buffer) {
  if (!block) return false;
  if (!TakeLock()) return false;
  const bool copied = CopyOut(buffer);
  return GiveBackLock() && copied;
}

bool ComConduit::SetData(const DataPackage& package) {
  if (!block) return false;
  if (package.element[1] > kMaxPackageLength) return false;
  if (!TakeLock()) return false;
  CopyIn(package);
  return GiveBackLock();
}
