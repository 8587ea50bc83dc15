// The line that follows a refused port open: the cause the system's facts
// show (platform::DiagnosePortAccess) and the fix that fits it, in place of
// a guess from the error code alone.
#pragma once

#include <string>

#include "platform/port_access.h"

// The cause and its fix, one line with its line end; "" when the facts
// tell nothing more than the error code.
std::string PortAccessLine(const platform::PortAccess& access);
