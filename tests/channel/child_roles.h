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

// argv: <program> --child <role> <key> [argument]
int RunChildRole(int argc, char** argv);

// The reply the cross-process tests exchange: a long reply of count c.
DataPackage ExpectedReply(int count);

}  // namespace channeltest
