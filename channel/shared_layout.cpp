// The reply numbers of the block (channel/shared_layout.h).
#include "channel/shared_layout.h"

std::uint32_t NextReplyNumber(std::uint32_t number) {
  const std::uint32_t next = number + 1u;
  return next == 0 ? 1u : next;
}
