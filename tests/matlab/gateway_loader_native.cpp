/*
 * Hands out the mexFunction linked into the suite, loading nothing.
 */
#include "gateway_loader.h"

namespace gatewaytest {

MexFunction LoadGateway(const std::string&, std::string&) { return &mexFunction; }

}  // namespace gatewaytest
