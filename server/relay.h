// The relay cycle: one request from the shared block to the device and its
// reply back, with the console dumps.
#pragma once

#include <cstdint>

#include "channel/conduit.h"
#include "server/console.h"
#include "server/device_link.h"
#include "server/state_keeper.h"

// Lives for the whole run. The buffers start zeroed.
struct RelayState {
  std::int32_t iteration = 1;
  DataPackage request = {};
  DataPackage reply = {};
  int lateMs = kDefaultLateMs;  // the link's late bound, named in the console's lines
  int answerMs = 50;  // the port's wait for an answer, named there too
  std::uint32_t baudRate = 115200;  // the line's rate, which its wire time goes by
  StateKeeper* keeper = nullptr;  // counts every exchange in the state record
  // The longest the server goes between looks at the channel while it
  // waits for requests (its wait's slice), told again after each exchange.
  std::uint32_t idleLookGapMs = 500;
  // The tag of the post relayed now (kNoTag for a classic one).
  std::uint64_t servingTag = 0;
  // How long the last answered exchange took on the line, in us (0: none
  // yet): a device that answers sooner than the wire's time (on USB, say)
  // is told due that much sooner.
  std::int64_t lastAnswerUs = 0;
};

enum class CycleOutcome {
  Done,   // reply stored and the ready signal given
  Abort,  // GetData or SetData failed: end at once
  Stop,   // the ready signal failed: shut down
};

// Where this run's reply count starts: from the clocks, a random source and
// where the stack lies, so that a restarted server does not repeat the
// numbers of the one before it by chance. Never 0.
std::uint32_t FirstReplyNumber();

CycleOutcome RunRelayCycle(ComConduit& channel, DeviceLink& link, RelayState& state,
                           const Console& console);
