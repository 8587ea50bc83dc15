// vantrix.mexa64 unloaded and loaded again between calls, as MATLAB does on
// `clear mex`: the module works after each load, and what it kept between
// calls (its mappings of the channel's objects) goes with it. The module is
// named in VANTRIX_MEXA64; nothing else in the process may hold it loaded.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "channel/conduit.h"
#include "gateway_cases.h"

using namespace gatewaytest;

namespace {

// The lines of this process's memory map that name the channel's objects
// (by their files' names: an address may hold the key's digits too).
std::vector<std::string> ChannelMappings() {
  std::ifstream maps("/proc/self/maps");
  std::vector<std::string> found;
  for (std::string line; std::getline(maps, line);) {
    // In /dev/shm with the user id, or in the user's runtime folder.
    const std::size_t shared = line.find("/dev/shm/");
    const std::size_t own = line.find("/run/user/");
    if ((shared != std::string::npos && line.find("3146.", shared) != std::string::npos) ||
        (own != std::string::npos && line.find("3146", own) != std::string::npos)) {
      found.push_back(line);
    }
  }
  return found;
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

class Reloaded : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* path = std::getenv("VANTRIX_MEXA64");
    ASSERT_NE(path, nullptr) << "VANTRIX_MEXA64 names the module";
    path_ = path;
  }
  void TearDown() override { Unload(); }

  MexFunction Load() {
    module_ = dlopen(path_.c_str(), RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(module_, nullptr) << dlerror();
    if (!module_) return nullptr;
    return reinterpret_cast<MexFunction>(dlsym(module_, "mexFunction"));
  }
  void Unload() {
    if (module_) {
      EXPECT_EQ(dlclose(module_), 0);
    }
    module_ = nullptr;
  }
  bool StillLoaded() const {
    void* again = dlopen(path_.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
    if (again) dlclose(again);
    return again != nullptr;
  }

  std::string path_;
  void* module_ = nullptr;
};

TEST_F(Reloaded, EachLoadWorksAndAnUnloadLeavesNoMapping) {
  for (int load = 0; load < 3; ++load) {
    SCOPED_TRACE("load " + std::to_string(load));
    ComConduit server;
    ASSERT_TRUE(server.StartServer(kChannelKey)) << "is another server running?";
    ASSERT_TRUE(server.CauseEvent(ServerReadyEvent));
    MexFunction gateway = Load();
    ASSERT_NE(gateway, nullptr);

    const Outcome sent = Call(gateway, {Scalar(1), Row({17, 1, 65, 83})}, 3);
    EXPECT_EQ(Escaped(sent.printed), Escaped(""));
    EXPECT_EQ(sent.first, std::vector<double>{0});
    ASSERT_EQ(server.WaitEvent(RequestEvent, 0), WaitTaken);
    DataPackage reply = {};
    reply.element[1] = 1;
    reply.element[2] = static_cast<std::uint16_t>(66 + load);
    ASSERT_TRUE(server.SetData(reply));
    const Outcome received = Call(gateway, {Scalar(2)}, 3);
    EXPECT_EQ(received.second, std::vector<double>{66.0 + load});
    EXPECT_EQ(received.third, std::vector<double>{1});

    ASSERT_TRUE(server.Shutdown());
    // What the server end mapped is gone with it: what is left is the
    // module's, kept between calls.
    EXPECT_NE(Joined(ChannelMappings()), "") << "the module kept no mapping between calls";
    Unload();
    EXPECT_FALSE(StillLoaded()) << "dlclose left the module in the process";
    EXPECT_EQ(Joined(ChannelMappings()), "") << "mappings outlived the module";
  }

  // Loaded once more with no server: the next call sees none.
  MexFunction gateway = Load();
  ASSERT_NE(gateway, nullptr);
  const Outcome alone = Call(gateway, {Scalar(2)}, 2);
  EXPECT_EQ(Escaped(alone.printed), Escaped("StartClient() failed.\n"));
  EXPECT_EQ(alone.first, std::vector<double>{1});
}

}  // namespace
