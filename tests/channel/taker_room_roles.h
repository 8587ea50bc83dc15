// Child roles of the full-table suite (Windows): a process that fills the
// takers' tables, and clients that take or wait beside the full tables.
#pragma once

namespace channeltest {

// argv: <program> --child <role> <key> [argument]; kChildUsage for a role
// that is not one of these.
int RunTakerRoomRole(int argc, char** argv);

}  // namespace channeltest
