// Line rates on POSIX terminals (line_rate.h).
#include "platform/posix/line_rate.h"

#include <sys/ioctl.h>

#include <cerrno>
#include <cstring>

namespace platform {
namespace linerate {
namespace {

struct StandardRate {
  std::uint32_t baud;
  speed_t code;
};

const StandardRate kStandardRates[] = {
    {50, B50},           {75, B75},         {110, B110},       {134, B134},     {150, B150},
    {200, B200},         {300, B300},       {600, B600},       {1200, B1200},   {1800, B1800},
    {2400, B2400},       {4800, B4800},     {9600, B9600},     {19200, B19200}, {38400, B38400},
    {57600, B57600},     {115200, B115200}, {230400, B230400},
#ifdef B460800
    {460800, B460800},
#endif
#ifdef B500000
    {500000, B500000},
#endif
#ifdef B576000
    {576000, B576000},
#endif
#ifdef B921600
    {921600, B921600},
#endif
#ifdef B1000000
    {1000000, B1000000},
#endif
#ifdef B1152000
    {1152000, B1152000},
#endif
#ifdef B1500000
    {1500000, B1500000},
#endif
#ifdef B2000000
    {2000000, B2000000},
#endif
#ifdef B2500000
    {2500000, B2500000},
#endif
#ifdef B3000000
    {3000000, B3000000},
#endif
#ifdef B3500000
    {3500000, B3500000},
#endif
#ifdef B4000000
    {4000000, B4000000},
#endif
};

// The kernel's termios2 as its ABI documents it for the architectures
// whose termios has 19 control characters and BOTHER in c_cflag (x86, Arm,
// RISC-V); the C library's <termios.h> declares a different struct termios,
// and the kernel's own header clashes with it.
#if defined(__linux__) && (defined(__x86_64__) || defined(__i386__) || defined(__aarch64__) || \
                           defined(__arm__) || defined(__riscv))
#define VANTRIX_ARBITRARY_RATE 1
struct KernelTermios2 {
  unsigned int c_iflag;
  unsigned int c_oflag;
  unsigned int c_cflag;
  unsigned int c_lflag;
  unsigned char c_line;
  unsigned char c_cc[19];
  unsigned int c_ispeed;
  unsigned int c_ospeed;
};
static_assert(sizeof(KernelTermios2) == 44, "the kernel's termios2");
constexpr unsigned long kGetTermios2 = _IOR('T', 0x2A, KernelTermios2);
constexpr unsigned long kSetTermios2 = _IOW('T', 0x2B, KernelTermios2);
constexpr unsigned int kRateBits = 0010017;   // CBAUD
constexpr unsigned int kOtherRate = 0010000;  // BOTHER: the rate is in c_ospeed
constexpr int kInputRateShift = 16;           // IBSHIFT: the input rate's bits
#endif

}  // namespace

bool PutStandardRate(termios& settings, std::uint32_t baud) {
  for (const StandardRate& rate : kStandardRates) {
    if (rate.baud != baud) continue;
    return cfsetispeed(&settings, rate.code) == 0 && cfsetospeed(&settings, rate.code) == 0;
  }
  return false;
}

bool SetArbitraryRate(int fd, std::uint32_t baud) {
#ifdef VANTRIX_ARBITRARY_RATE
  KernelTermios2 settings;
  std::memset(&settings, 0, sizeof(settings));
  if (ioctl(fd, kGetTermios2, &settings) != 0) return false;
  settings.c_cflag &= ~(kRateBits | (kRateBits << kInputRateShift));
  settings.c_cflag |= kOtherRate | (kOtherRate << kInputRateShift);
  settings.c_ispeed = baud;
  settings.c_ospeed = baud;
  return ioctl(fd, kSetTermios2, &settings) == 0;
#else
  (void)fd;
  (void)baud;
  errno = EINVAL;
  return false;
#endif
}

std::uint32_t ReadRate(int fd) {
#ifdef VANTRIX_ARBITRARY_RATE
  // The kernel fills c_ospeed for every rate, standard or not.
  KernelTermios2 settings;
  std::memset(&settings, 0, sizeof(settings));
  if (ioctl(fd, kGetTermios2, &settings) == 0) return settings.c_ospeed;
#endif
  termios line;
  if (tcgetattr(fd, &line) != 0) return 0;
  const speed_t code = cfgetospeed(&line);
  for (const StandardRate& rate : kStandardRates) {
    if (rate.code == code) return rate.baud;
  }
  return 0;
}

}  // namespace linerate
}  // namespace platform
