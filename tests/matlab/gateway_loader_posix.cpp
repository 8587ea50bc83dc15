#include <dlfcn.h>

#include "gateway_loader.h"

namespace gatewaytest {

// As MATLAB loads vantrix.mexa64: every symbol bound at once, none shared
// with later modules. Its libmx.so and libmex.so resolve to the doubles this
// host links against (found through the host's RUNPATH).
MexFunction LoadGateway(const std::string& modulePath, std::string& error) {
  void* module = dlopen(modulePath.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module) {
    const char* why = dlerror();
    error = "dlopen(" + modulePath + ") failed: " + (why ? why : "?");
    return nullptr;
  }
  void* entry = dlsym(module, "mexFunction");
  if (!entry) {
    error = modulePath + " exports no mexFunction";
    return nullptr;
  }
  return reinterpret_cast<MexFunction>(entry);
}

}  // namespace gatewaytest
