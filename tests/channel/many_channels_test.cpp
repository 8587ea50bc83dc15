// More channels open at once in one process than a client keeps mappings
// for: every client end still reaches its own server end's objects, and
// once the names are gone nothing of them stays mapped.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "channel_fixture.h"
#include "object_files.h"

using namespace channeltest;

namespace {

// Mappings of this process whose path is one of these channels' objects.
int MappedObjects(const std::vector<ChannelKey>& keys) {
  std::vector<std::string> paths;
  for (const ChannelKey& key : keys) {
    char name[kObjectNameSize];
    for (char letter = 'A'; letter <= 'E'; ++letter) {
      FormObjectName(key, letter, name);
      paths.push_back(testsupport::ObjectFile(name));
    }
  }
  std::ifstream maps("/proc/self/maps");
  int count = 0;
  for (std::string line; std::getline(maps, line);) {
    for (const std::string& path : paths) {
      const std::size_t at = line.find(path);
      if (at != std::string::npos && at + path.size() <= line.size() &&
          (at + path.size() == line.size() || line[at + path.size()] == ' ')) {
        ++count;
      }
    }
  }
  return count;
}

TEST(ManyChannels, EachClientReachesItsOwnServerWhenMoreAreOpenThanAreKept) {
  constexpr int kChannels = 3;  // fifteen objects
  std::vector<ChannelKey> keys;
  std::vector<std::unique_ptr<ComConduit>> servers, clients;
  for (int i = 0; i < kChannels; ++i) {
    keys.push_back(UniqueKey(11000 + i));
    servers.emplace_back(new ComConduit);
    ASSERT_TRUE(servers.back()->StartServer(keys.back())) << i;
  }
  // Twice over: first opens, then opens that may find kept mappings.
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < kChannels; ++i) {
      clients.emplace_back(new ComConduit);
      ASSERT_TRUE(clients.back()->StartClient(keys[i])) << i;
    }
    for (int i = 0; i < kChannels; ++i) {
      const std::uint16_t mark = static_cast<std::uint16_t>(round * 10 + i + 1);
      ASSERT_TRUE(clients[i]->SetData(Package({17, 1, mark, 0})));
      ASSERT_TRUE(clients[i]->CauseEvent(RequestEvent));
    }
    for (int i = 0; i < kChannels; ++i) {
      const std::uint16_t mark = static_cast<std::uint16_t>(round * 10 + i + 1);
      DataPackage got = Package({});
      EXPECT_EQ(servers[i]->WaitEvent(RequestEvent, 0), WaitTaken) << i;
      ASSERT_TRUE(servers[i]->GetData(got));
      EXPECT_EQ(got.element[2], mark) << "channel " << i << " round " << round;
      ASSERT_TRUE(servers[i]->SetData(Package({0, 1, static_cast<std::uint16_t>(mark + 100), 0})));
    }
    for (int i = 0; i < kChannels; ++i) {
      DataPackage got = Package({});
      ASSERT_TRUE(clients[i]->GetData(got));
      EXPECT_EQ(got.element[2], round * 10 + i + 101) << "channel " << i << " round " << round;
      EXPECT_TRUE(clients[i]->Shutdown());
    }
    clients.clear();
  }

  for (int i = 0; i < kChannels; ++i) EXPECT_TRUE(servers[i]->Shutdown());
  // The names are gone: the next open fails and lets go of what was kept.
  ComConduit late;
  EXPECT_FALSE(late.StartClient(keys[0]));
  EXPECT_TRUE(late.Shutdown());
  EXPECT_EQ(MappedObjects(keys), 0);
}

}  // namespace
