// vantrix.mexa64 carries its own copy of the C++ runtime. That runtime takes
// a heap block at load time, its emergency pool for exceptions, and never
// gives it back, so each time MATLAB unloaded and loaded the module again
// (clear mex) another block would stay behind. It goes when the module is
// unloaded; no exception can be in flight then.
namespace __gnu_cxx {
void __freeres() noexcept;  // libstdc++: frees the emergency pool
}

namespace {
struct RuntimeRelease {
  ~RuntimeRelease() { __gnu_cxx::__freeres(); }
} runtimeRelease;
}  // namespace
