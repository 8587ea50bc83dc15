// The channel object of the relay: the block's header and package, copied
// in and out under the lock.
#include "channel/conduit.h"

#include "channel/package_copies.h"

ComConduit::~ComConduit() { ComConduit::Shutdown(); }

bool ComConduit::StartServer(const ChannelKey& key) {
  if (!Conduit::StartServer(key)) return false;
  block = static_cast<ChannelBlock*>(SharedView());
  session = static_cast<SessionObject*>(SessionView());
  AttachParts();
  // Start state of the header and the tags, written under the lock
  // (which waits for a live process that holds it) before the first ready
  // signal.
  if (!Lock().Take()) {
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
  Lock().GiveBack();
  // No answer is due and no session waits yet (an earlier server's hints
  // may be left in an object taken over).
  hints_.ResetTurnHints();
  return true;
}

bool ComConduit::StartClient(const ChannelKey& key) {
  if (!Conduit::StartClient(key)) return false;
  block = static_cast<ChannelBlock*>(SharedView());
  session = static_cast<SessionObject*>(SessionView());
  AttachParts();
  return true;
}

bool ComConduit::Shutdown() {
  const bool result = Conduit::Shutdown();
  // Cleared even when a close failed: the views are gone either way.
  block = nullptr;
  session = nullptr;
  exchange_.Detach();
  hints_.Detach();
  return result;
}

void ComConduit::AttachParts() {
  exchange_.Attach(block, session);
  hints_.Attach(session, block);
}

bool ComConduit::GetData(DataPackage& buffer) {
  if (!block) return false;
  if (!Lock().Take()) return false;
  const bool copied = CopyPackageOut(*block, buffer);
  return Lock().GiveBack() && copied;
}

bool ComConduit::SetData(const DataPackage& package) {
  if (!block) return false;
  if (package.element[1] > kMaxPackageLength) return false;
  if (!Lock().Take()) return false;
  CopyPackageIn(*block, package);
  return Lock().GiveBack();
}
