// A client end of the real channel for the robustness suites, written only
// against channel/ and platform/'s named-object headers so that the same code runs
// in the native tests and in robust_probe.exe under Wine.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "channel/conduit.h"

namespace robusttest {

// Pending signals of each semaphore (0 or 1; -1 when it cannot be opened)
// and the shutdown flag (-1 when the lock was not free to read it).
struct ChannelState {
  int lock = -1;
  int spare = -1;
  int ready = -1;
  int request = -1;
  int flag = -1;
};

// Counts the signals with zero-time waits and gives each one back, so the
// channel is left as it was found. Never waits: a lock held by a dead
// process reads as 0 instead of hanging.
ChannelState ReadChannelState();
std::string Describe(const ChannelState& state);
// The start state after StartServer and its first ready signal.
bool IsStartState(const ChannelState& state);

// Waits at most waitMs for the ready signal and gives it back at once:
// the server has finished its start-up or its cycle. Takes no lock.
bool AwaitReady(std::uint32_t waitMs);

enum class PostOutcome { Posted, NotReady, Failed };

// These take the lock as every client end does, giving up after
// kClientLockWaitMs: call them once ReadChannelState has found it free.
// As a poster does: take the ready signal (waiting at most waitMs), store
// the request, signal it.
PostOutcome Post(const DataPackage& request, std::uint32_t waitMs);
// Waits at most waitMs for the ready signal that follows the stored reply,
// copies the package area and gives the signal back for the next post.
bool Fetch(DataPackage& reply, std::uint32_t waitMs);
bool RequestShutdown();

// A package from its elements; the terminator and the rest are 0.
DataPackage Package(const std::vector<int>& elements);
// A request with its checksum appended: command, length, payload, checksum.
DataPackage Request(std::uint16_t command, const std::vector<int>& payload);
// Elements 0 to L + 2 of a package (L its element 1, at most 128).
std::vector<int> Elements(const DataPackage& package);
// Whether the package is one the server may store: command 0, a length
// that fits the area, and the terminator after it.
bool IsWellFormedReply(const DataPackage& package);

}  // namespace robusttest
