// One exchange of the MATLAB extension with the server through the channel:
// post a request, fetch the block's package, or ask for shutdown. Each call
// opens its own channel and closes it again. No state of the transaction
// outlives the call (on Linux the platform layer may keep its mappings of
// the objects, used only while each name still names the same object).
#pragma once

#include <cstdint>

#include "channel/package.h"

// Modes of vantrix(mode, package).
constexpr std::int32_t ModeSend = 1;
constexpr std::int32_t ModeReceive = 2;
constexpr std::int32_t ModeShutdown = 3;
constexpr std::int32_t ModeVersion = 4;

// Result codes, handed to MATLAB as the first output.
constexpr std::int32_t ResultDone = 0;
constexpr std::int32_t ResultFailed = 1;
constexpr std::int32_t ResultNotReady = 2;
constexpr std::int32_t ResultVersion = 4;

// Runs the shutdown path when shutdownRequest is set, else the receive path
// for ModeReceive, else the send path. In ModeSend `package` holds a checked
// request; in ModeReceive it receives the package that the block holds.
// Prints its messages through mexPrintf.
std::int32_t RunTransaction(bool shutdownRequest, DataPackage& package, std::int32_t mode);
