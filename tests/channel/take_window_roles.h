// Child roles of the take-window suite (Windows): clients caught between
// the kernel's take of a semaphore and the record of it, where a kill or a
// stop can land in a real session.
#pragma once

namespace channeltest {

// argv: <program> --child <role> <key> <slot> [ms]; kChildUsage for a role
// that is not one of these.
int RunTakeWindowRole(int argc, char** argv);

}  // namespace channeltest
