// The channel object of every program: the classic face's ComConduit, with
// the parts of the exchange by identity and the turn hints over the same
// objects.
#pragma once

#include "channel/conduit.h"
#include "channel/package.h"
#include "channel/shared_layout.h"
#include "channel/tagged_exchange.h"
#include "channel/turn_hints.h"

class ComConduit : public Conduit {
 public:
  ComConduit() = default;
  ~ComConduit() override;

  int GetSharedSize() override { return static_cast<int>(sizeof(ChannelBlock)); }
  int GetEventCount() override { return 2; }
  ChannelBlock* GetBlock() override { return block; }

  // These hide Conduit's own, not virtual, as the classic face has them:
  // each calls Conduit's and then sets or clears `block` (and attaches the
  // parts to the objects started).
  bool StartServer(const ChannelKey& key);
  bool StartClient(const ChannelKey& key);
  bool Shutdown();

  // Copies the block's package (element 1 + 3 elements) and a 0 after it.
  // Refuses, touching nothing, a stored length above 128.
  bool GetData(DataPackage& buffer);
  // Stores element 1 + 3 elements of the package and a 0 after them.
  // Refuses, touching nothing, a length above 128.
  bool SetData(const DataPackage& package);

  // The channel's session object (nullptr where a client found none: a
  // server of an earlier release than 1.2.0).
  const SessionObject* Session() const { return session; }
  // The exchange by identity, and the hints of when to look and whose turn
  // it is.
  TaggedExchange& Exchange() { return exchange_; }
  TurnHints& Hints() { return hints_; }

 private:
  void AttachParts();

  ChannelBlock* block = nullptr;

  SessionObject* session = nullptr;
  TaggedExchange exchange_{Lock()};
  TurnHints hints_;
};
