// The server's whole run: command line, port set-up, channel start, the
// wait loop and the ordered shutdown. Returns the exit code.
#pragma once

#include "server/console.h"

int RunServer(int argc, const char* const* argv, const Console& console);
