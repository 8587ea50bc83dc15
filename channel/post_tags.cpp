// Tags and digests of posts. A tag is never 0 and never repeats
// within a process; nothing here reads or writes the session object.
#include "channel/post_tags.h"

#include "platform/process_id.h"
#include "platform/random_bits.h"

namespace {

// A bijection of 64-bit values (the splitmix64 finaliser): distinct post
// numbers give distinct tags.
std::uint64_t Mix(std::uint64_t value) {
  value ^= value >> 30;
  value *= 0xbf58476d1ce4e5b9ull;
  value ^= value >> 27;
  value *= 0x94d049bb133111ebull;
  return value ^ (value >> 31);
}

// Drawn at the first post (no static initialiser: the module is loaded
// into a process that calls it from one thread), and again at the first
// post of a forked child: a copy of its parent's start would give the
// child's posts its parent's tags, and one of them the other's answer.
std::uint64_t processStart = 0;
bool started = false;
std::uint32_t startedIn = 0;

std::uint64_t ProcessStart() {
  const std::uint32_t generation = platform::ForkGeneration();
  if (!started || startedIn != generation) {
    processStart = platform::RandomBits64();
    started = true;
    startedIn = generation;
  }
  return processStart;
}

}  // namespace

std::uint64_t PostTag(std::uint32_t post) {
  const std::uint64_t tag = Mix(ProcessStart() + post);
  return tag == kNoTag ? 1u : tag;
}

std::uint64_t RequestDigest(const std::uint16_t* elements) {
  // FNV-1a over the elements.
  const std::uint16_t length = elements[1];
  const int count = PackageElementCount(length > kMaxPackageLength ? kMaxPackageLength : length);
  std::uint64_t digest = 0xcbf29ce484222325ull;
  for (int i = 0; i < count; ++i) {
    digest ^= elements[i];
    digest *= 0x100000001b3ull;
  }
  return digest;
}
