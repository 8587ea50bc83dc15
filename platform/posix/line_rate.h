// A terminal's line rate as a number of baud: the standard rates through
// termios, any other on Linux through the kernel's arbitrary-rate request
// (termios2 with BOTHER), which a USB adapter's driver or a pseudo-terminal
// takes. Read back as the driver set it, so the caller tells the rate the
// line really runs at.
#pragma once

#include <termios.h>

#include <cstdint>

namespace platform {
namespace linerate {

// Puts `baud` into `settings` both ways when termios has a constant for it;
// false (settings untouched) when it has none.
bool PutStandardRate(termios& settings, std::uint32_t baud);
// Sets `baud` both ways on the open terminal `fd` through the arbitrary-rate
// request, leaving every other setting as it is. False with errno set when
// the driver refuses it, EINVAL where the platform has no such request.
bool SetArbitraryRate(int fd, std::uint32_t baud);
// The rate the terminal's output runs at now, in baud; 0 when it cannot be
// read or termios names no rate (B0, the hang-up).
std::uint32_t ReadRate(int fd);

}  // namespace linerate
}  // namespace platform
