// Where the suite finds mexFunction: linked in (native suite), or in
// vantrix.mexw32 / vantrix.mexw64 loaded with LoadLibrary (Windows host).
#pragma once

#include <string>

#include "gateway_cases.h"

namespace gatewaytest {

// Natively the path is ignored. Returns null, with `error` set, when the
// module cannot be loaded or has no mexFunction.
MexFunction LoadGateway(const std::string& modulePath, std::string& error);

// The gateway this run of the suite tests (the module named on its command
// line under Windows), loaded once; null after a failed expectation.
MexFunction SuiteGateway();

}  // namespace gatewaytest
