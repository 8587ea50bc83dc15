// The roles this test program plays when it is started again as a child.
#pragma once

#include "channel/package.h"

namespace channeltest {

// Exit codes of a child role.
constexpr int kChildOk = 0;
constexpr int kChildNotReady = 2;
constexpr int kChildStartFailed = 3;
constexpr int kChildStepFailed = 4;
constexpr int kChildMismatch = 5;
constexpr int kChildRefused = 6;  // another server end holds the channel
constexpr int kChildUsage = 64;

// The marks a holding child and the test leave in the block's reply number word:
// the child holds its count (kHoldingMark), and may let go of it now
// (kLetGoMark) rather than when its time is up.
constexpr unsigned kHoldingMark = 0xC0FFEE;
constexpr unsigned kLetGoMark = 0xD15C0;

// argv: <program> --child <role> <key> [argument]
int RunChildRole(int argc, char** argv);

// The reply the cross-process tests exchange: a long reply of count c.
DataPackage ExpectedReply(int count);

}  // namespace channeltest
