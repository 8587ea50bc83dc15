#include <windows.h>

#include "gateway_loader.h"

namespace gatewaytest {

// MATLAB loads the module the same way; its libmx.dll and libmex.dll
// imports resolve to the doubles already loaded by this host.
MexFunction LoadGateway(const std::string& modulePath, std::string& error) {
  HMODULE module = LoadLibraryA(modulePath.c_str());
  if (!module) {
    error = "LoadLibrary(" + modulePath + ") failed with error " + std::to_string(GetLastError());
    return nullptr;
  }
  FARPROC entry = GetProcAddress(module, "mexFunction");
  if (!entry) {
    error = modulePath + " exports no mexFunction";
    return nullptr;
  }
  return reinterpret_cast<MexFunction>(reinterpret_cast<void*>(entry));
}

}  // namespace gatewaytest
