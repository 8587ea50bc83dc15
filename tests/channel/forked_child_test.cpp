// A process forked from one that used the channel is a process of its own:
// it posts under tags that are not its parent's, and it carries none of
// the descriptors its parent keeps for the channel (the taker token's lock
// lies on one, so a copy would keep the parent's token alive after the
// parent ended); nor does a program started from it (fork, then exec).
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "channel/post_tags.h"
#include "channel_fixture.h"
#include "platform/shared_memory.h"

namespace channeltest {
namespace {

// Runs `body` in a forked child; its exit code (-1 when it did not exit).
template <typename Body>
int InForkedChild(Body body) {
  const pid_t child = fork();
  if (child == 0) _exit(body());
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

std::vector<std::uint64_t> Tags(std::uint32_t count) {
  std::vector<std::uint64_t> tags;
  for (std::uint32_t post = 1; post <= count; ++post) tags.push_back(PostTag(post));
  return tags;
}

// The first `count` tags of a process forked `depth` generations below this
// one (a child, a child's child...); empty when the fork failed.
std::vector<std::uint64_t> TagsOfADescendant(int depth, std::uint32_t count) {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return {};
  const auto bytes = static_cast<ssize_t>(count * sizeof(std::uint64_t));
  const int code = InForkedChild([&] {
    const std::vector<std::uint64_t> own =
        depth > 1 ? TagsOfADescendant(depth - 1, count) : Tags(count);
    return own.size() == count && write(pipeFds[1], own.data(), bytes) == bytes ? 0 : 1;
  });
  std::vector<std::uint64_t> tags(count);
  const bool read_ = code == 0 && read(pipeFds[0], tags.data(), bytes) == bytes;
  close(pipeFds[0]);
  close(pipeFds[1]);
  return read_ ? tags : std::vector<std::uint64_t>{};
}

TEST(ForkedChild, PostsUnderTagsOfItsOwn) {
  constexpr std::uint32_t kPosts = 256;
  const std::vector<std::uint64_t> parents = Tags(kPosts);
  std::set<std::uint64_t> seen(parents.begin(), parents.end());
  for (int depth = 1; depth <= 2; ++depth) {
    const std::vector<std::uint64_t> descendants = TagsOfADescendant(depth, kPosts);
    ASSERT_EQ(descendants.size(), kPosts);
    for (std::uint64_t tag : descendants) {
      EXPECT_TRUE(seen.insert(tag).second) << "depth " << depth << ": a tag posted before";
    }
  }
  // The parent's own numbering goes on under its own start.
  EXPECT_EQ(PostTag(1), parents[0]);
}

// This process's descriptors that name a file of the channel's folders (the
// user's runtime folder, /dev/shm) or a watch of them, by number: what each
// refers to.
std::map<int, std::string> ChannelDescriptors(const std::string& listing) {
  std::map<int, std::string> found;
  std::size_t start = 0;
  for (std::size_t end; (end = listing.find('\n', start)) != std::string::npos; start = end + 1) {
    const std::string line = listing.substr(start, end - start);
    const std::size_t arrow = line.find(" -> ");
    if (arrow == std::string::npos) continue;
    const std::string target = line.substr(arrow + 4);
    const bool objectFile = target.rfind("/dev/shm/", 0) == 0 || target.rfind("/run/user/", 0) == 0;
    if (!objectFile && target.find("inotify") == std::string::npos &&
        target.find("io_uring") == std::string::npos) {
      continue;
    }
    const std::size_t name = line.rfind(' ', arrow - 1);
    found[std::stoi(line.substr(name + 1, arrow - name - 1))] = target;
  }
  return found;
}

std::string ListDescriptors(const std::string& of) {
  std::string listing;
  for (int fd = 0; fd < 1024; ++fd) {
    char link[64], target[256];
    std::snprintf(link, sizeof(link), "/proc/%s/fd/%d", of.c_str(), fd);
    const ssize_t length = readlink(link, target, sizeof(target) - 1);
    if (length <= 0) continue;
    target[length] = '\0';
    listing += "fd " + std::to_string(fd) + " -> " + target + "\n";
  }
  return listing;
}

// What `ls -l /proc/self/fd` shows of a program started the way system()
// and popen() start one.
std::string ListedByAProgram() {
  std::string listing;
  FILE* program = popen("ls -l /proc/self/fd", "r");
  if (!program) return listing;
  char line[512];
  while (std::fgets(line, sizeof(line), program)) listing += line;
  pclose(program);
  return listing;
}

// What a child forked now sees of its descriptors (ListDescriptors).
std::string ListedInAForkedChild() {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return "";
  const int code = InForkedChild([&] {
    const std::string listing = ListDescriptors("self");
    return write(pipeFds[1], listing.data(), listing.size()) ==
                   static_cast<ssize_t>(listing.size())
               ? 0
               : 1;
  });
  close(pipeFds[1]);
  std::string listing;
  char buffer[4096];
  for (ssize_t got; code == 0 && (got = read(pipeFds[0], buffer, sizeof(buffer))) > 0;) {
    listing.append(buffer, static_cast<std::size_t>(got));
  }
  close(pipeFds[0]);
  return listing;
}

// The descriptors in `now` that `before` did not have.
std::map<int, std::string> Added(const std::map<int, std::string>& before,
                                 const std::map<int, std::string>& now) {
  std::map<int, std::string> added;
  for (const auto& [fd, target] : now) {
    if (before.count(fd) == 0) added[fd] = target;
  }
  return added;
}

TEST(ForkedChild, CarriesNoDescriptorTheParentKeepsForTheChannel) {
  const ChannelKey key = UniqueKey(36);
  ComConduit server;
  ASSERT_TRUE(server.StartServer(key));
  const std::map<int, std::string> before = ChannelDescriptors(ListDescriptors("self"));
  // Two calls' opens, as a session makes them: the second finds what the
  // first kept, the watch set up and the token on a kept descriptor.
  for (int call = 0; call < 3; ++call) {
    ComConduit client;
    ASSERT_TRUE(client.StartClient(key));
    ASSERT_NE(client.Session(), nullptr);
    ASSERT_TRUE(client.Shutdown());
  }
  const std::map<int, std::string> kept =
      Added(before, ChannelDescriptors(ListDescriptors("self")));
  ASSERT_FALSE(kept.empty()) << "the session kept nothing open: the case shows nothing";

  const std::map<int, std::string> inChild = ChannelDescriptors(ListedInAForkedChild());
  const std::map<int, std::string> inProgram = ChannelDescriptors(ListedByAProgram());
  for (const auto& [fd, target] : kept) {
    EXPECT_EQ(inChild.count(fd), 0u) << "the forked child carries " << fd << " -> " << target;
    EXPECT_EQ(inProgram.count(fd), 0u) << "a started program carries " << fd << " -> " << target;
  }
  // The parent keeps its own, and its next open still works.
  for (const auto& [fd, target] : kept) {
    EXPECT_EQ(ChannelDescriptors(ListDescriptors("self")).count(fd), 1u) << target;
  }
  ComConduit again;
  EXPECT_TRUE(again.StartClient(key));
  EXPECT_TRUE(again.Shutdown());
  EXPECT_TRUE(server.Shutdown());
}

// A fork while another thread of the parent holds the token in a call: a
// token on a descriptor of its own (no kept mapping of the object to lie
// on, as for an object this process made) is not carried into the child.
TEST(ForkedChild, CarriesNoTokenItsParentHoldsInACall) {
  const ChannelKey key = UniqueKey(37);
  char name[kObjectNameSize];
  FormObjectName(key, 'F', name);
  platform::ObjectHandle object = nullptr;
  ASSERT_EQ(platform::CreateSharedMemory(name, platform::kTakerObjectSize, &object),
            platform::ObjectResult::Ok);
  const std::map<int, std::string> before = ChannelDescriptors(ListDescriptors("self"));
  ASSERT_EQ(platform::HoldTakerToken(name), platform::ObjectResult::Ok);
  const std::map<int, std::string> token =
      Added(before, ChannelDescriptors(ListDescriptors("self")));
  ASSERT_EQ(token.size(), 1u) << "the token lies on a descriptor of its own";

  const std::map<int, std::string> inChild = ChannelDescriptors(ListedInAForkedChild());
  for (const auto& [fd, target] : token) {
    EXPECT_EQ(inChild.count(fd), 0u) << "the forked child carries " << fd << " -> " << target;
  }
  platform::LetGoOfTakerToken();
  platform::CloseSharedMemory(object);
  platform::RetireObjectName(name);
}

// The same fork inside a call, with the channel open: the child's own
// calls work, and ending them reads nothing of the parent's open objects.
TEST(ForkedChild, CallsOfItsOwnWhileItsParentIsInACall) {
  const ChannelKey key = UniqueKey(38);
  ComConduit server;
  ASSERT_TRUE(server.StartServer(key));
  for (int call = 0; call < 2; ++call) {
    ComConduit client;
    ASSERT_TRUE(client.StartClient(key));
    ASSERT_TRUE(client.Shutdown());
  }
  ComConduit inCall;
  ASSERT_TRUE(inCall.StartClient(key));
  EXPECT_EQ(InForkedChild([&] {
              for (int call = 0; call < 3; ++call) {
                ComConduit client;
                if (!client.StartClient(key) || !client.Shutdown()) return 1;
              }
              return 0;
            }),
            0);
  EXPECT_TRUE(inCall.Shutdown());
  EXPECT_TRUE(server.Shutdown());
}

}  // namespace
}  // namespace channeltest
