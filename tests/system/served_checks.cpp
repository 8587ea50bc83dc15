/*
 * Each check runs the real client to completion, then judges exit codes and error text;
 * ExpectServed also fetches the reply from the channel within this process.
 */
#include "served_checks.h"

#include <gtest/gtest.h>

#include "channel_probe.h"
#include "robust_helpers.h"

namespace robusttest {

void ExpectServed(testsupport::RelayFixture& relay) {
  const testsupport::ProgramResult posted = RunClient({MessageArgument(kServedRequest)});
  EXPECT_EQ(posted.exitCode, 0) << posted.err;
  DataPackage reply = {};
  ASSERT_TRUE(Fetch(reply, kExchangeBoundMs));
  // The third element is the request's 65 plus one, which ties the answer to this request.
  EXPECT_EQ(Elements(reply), (std::vector<int>{0, 1, 66, 0}));
  const std::vector<std::vector<int>> frames = relay.Frames();
  ASSERT_FALSE(frames.empty());
  // Only the last frame is compared, since earlier exchanges may have left frames before it.
  EXPECT_EQ(frames.back(), kServedRequest);
}

void ExpectNotReady() {
  const testsupport::ProgramResult refused = RunClient({MessageArgument(kServedRequest)});
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_EQ(refused.err, kNotReady);
}

void StopServer(testsupport::RelayFixture& relay) {
  const testsupport::ProgramResult stop = RunClient({"-X"});
  EXPECT_EQ(stop.exitCode, 0) << stop.err;
  const testsupport::ProgramResult end = relay.WaitForServerExit(kStartMs);
  EXPECT_EQ(end.exitCode, 0) << end.err;
  EXPECT_EQ(end.err, "");
}

}  // namespace robusttest
