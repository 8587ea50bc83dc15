// Checks the robustness suites share on a relay that was disrupted: the
// next exchange through the real client gets its own answer, a post is
// refused, the server ends cleanly; and the server's console lines for
// what it gave back.
#pragma once

#include <cstdint>
#include <vector>

#include "relay_fixture.h"

namespace robusttest {

const std::vector<int> kServedRequest = {17, 1, 65, 83};
const char kLockRevived[] = "\nA client ended holding the channel's lock: lock free again.\n";
const char kReadyRevived[] = "\nA client ended before posting its request: ready again.\n";
// A look each half second, on a loaded machine: generous.
constexpr std::uint32_t kRevivalMs = 10000;

// The next exchange, through the real client, gets its own answer (the
// emulator's frame is the request's).
void ExpectServed(testsupport::RelayFixture& relay);
// A post through the real client is refused: "Server is not ready.".
void ExpectNotReady();
// `client -X`, and the server's clean end.
void StopServer(testsupport::RelayFixture& relay);

}  // namespace robusttest
