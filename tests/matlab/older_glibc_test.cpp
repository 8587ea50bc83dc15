// What vantrix.mexa64 does in place of the newer C library calls
// (platform/posix/older_glibc.h), side by side with glibc's own calls of
// this system, which has them all.
#include "platform/posix/older_glibc.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <link.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace older = platform::older_glibc;

// First and last byte of each loaded object's mapping, and the byte after.
int CollectAddresses(struct dl_phdr_info* info, size_t, void* data) {
  auto* addresses = static_cast<std::vector<uintptr_t>*>(data);
  for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& segment = info->dlpi_phdr[i];
    if (segment.p_type != PT_LOAD) continue;
    // p_vaddr is relative to where the object was loaded, so the load address is added. A segment
    // at 0x1000 of 0x200 bytes gives 0x1000, 0x11ff and 0x1200, the last to probe the boundary
    // just outside.
    const uintptr_t at = info->dlpi_addr + segment.p_vaddr;
    addresses->insert(addresses->end(), {at, at + segment.p_memsz - 1, at + segment.p_memsz});
  }
  // Any other value would stop dl_iterate_phdr after this object.
  return 0;
}

TEST(OlderGlibc, FindObjectAgreesWithTheLoader) {
  std::vector<uintptr_t> addresses;
  dl_iterate_phdr(CollectAddresses, &addresses);
  int stackByte = 0;
  addresses.push_back(reinterpret_cast<uintptr_t>(&stackByte));  // in no object
  // Each segment adds three addresses and the stack one more, so at least two segments (2 * 3 + 1
  // = 7) must have been collected.
  ASSERT_GT(addresses.size(), 6u);
  int found = 0;
  for (uintptr_t address : addresses) {
    void* at = reinterpret_cast<void*>(address);
    struct dl_find_object loader = {}, ours = {};
    const int loaderResult = _dl_find_object(at, &loader);
    ASSERT_EQ(older::FindObject(at, &ours), loaderResult) << std::hex << address;
    // Where the loader finds no object, agreeing on the result is enough, and no fields are
    // compared.
    if (loaderResult != 0) continue;
    ++found;
    EXPECT_EQ(ours.dlfo_map_start, loader.dlfo_map_start) << std::hex << address;
    EXPECT_EQ(ours.dlfo_map_end, loader.dlfo_map_end) << std::hex << address;
    EXPECT_EQ(ours.dlfo_eh_frame, loader.dlfo_eh_frame) << std::hex << address;
  }
  // Keeps the test from passing when both lookups merely agree on finding nothing.
  EXPECT_GT(found, 3);
}

std::string TemporaryDirectory() {
  std::string pattern = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") +
                        "/vantrix-older-glibc.XXXXXX";
  // mkdtemp writes the chosen name over the X's, so it needs the string's own writable buffer. A
  // failure gives an empty string, which the caller must check.
  return mkdtemp(&pattern[0]) ? pattern : std::string();
}

void ExpectSameFile(const struct stat& ours, const struct stat& glibc) {
  EXPECT_EQ(ours.st_dev, glibc.st_dev);
  EXPECT_EQ(ours.st_ino, glibc.st_ino);
  EXPECT_EQ(ours.st_mode, glibc.st_mode);
  EXPECT_EQ(ours.st_size, glibc.st_size);
  EXPECT_EQ(ours.st_ctim.tv_nsec, glibc.st_ctim.tv_nsec);
}

TEST(OlderGlibc, StatFamilyAgreesWithGlibc) {
  const std::string directory = TemporaryDirectory();
  ASSERT_FALSE(directory.empty());
  const std::string file = directory + "/file", link = directory + "/link";
  const int fd = open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0640);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "seven b", 7), 7);
  // The target is relative, so it resolves in the link's own directory.
  ASSERT_EQ(symlink("file", link.c_str()), 0);

  struct stat ours, glibc;
  ASSERT_EQ(older::FileStatus(fd, &ours), 0);
  ASSERT_EQ(fstat(fd, &glibc), 0);
  ExpectSameFile(ours, glibc);
  EXPECT_EQ(ours.st_size, 7);
  // The link must stay last: the S_ISLNK check after the loop reads what its final pass left in
  // ours.
  for (const std::string& path : {file, link}) {
    ASSERT_EQ(older::PathStatus(path.c_str(), &ours), 0);
    ASSERT_EQ(stat(path.c_str(), &glibc), 0);
    ExpectSameFile(ours, glibc);
    ASSERT_EQ(older::LinkStatus(path.c_str(), &ours), 0);
    ASSERT_EQ(lstat(path.c_str(), &glibc), 0);
    ExpectSameFile(ours, glibc);
    // With AT_SYMLINK_NOFOLLOW this must match lstat, whose result glibc still holds.
    ASSERT_EQ(older::StatusAt(AT_FDCWD, path.c_str(), &ours, AT_SYMLINK_NOFOLLOW), 0);
    ExpectSameFile(ours, glibc);
  }
  EXPECT_TRUE(S_ISLNK(ours.st_mode));

  // Failures as glibc's: -1 and the same errno.
  errno = 0;
  // errno is cleared before each failing call so that a value left by an earlier one cannot
  // satisfy the check.
  EXPECT_EQ(older::PathStatus((directory + "/none").c_str(), &ours), -1);
  EXPECT_EQ(errno, ENOENT);
  errno = 0;
  EXPECT_EQ(older::FileStatus(-1, &ours), -1);
  EXPECT_EQ(errno, EBADF);

  // The file was opened with O_CLOEXEC, so the flag starts set. It is then cleared through
  // FileControl and read back with fcntl, which shows that the argument reached the kernel.
  EXPECT_EQ(older::FileControl(fd, F_GETFD, 0), fcntl(fd, F_GETFD));
  EXPECT_EQ(older::FileControl(fd, F_SETFD, 0), 0);
  EXPECT_EQ(fcntl(fd, F_GETFD), 0);
  close(fd);
  // rmdir removes only an empty directory, so both entries go first.
  unlink(link.c_str());
  unlink(file.c_str());
  rmdir(directory.c_str());
}

std::atomic<int> onceRuns{0};
void CountedInit() {
  ++onceRuns;
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // let the others wait
}
std::atomic<int> throwingRuns{0};
void InitThrowingFirst() {
  // The count rises before the throw, so the failed run is counted too and only the first one
  // throws.
  if (++throwingRuns == 1) throw std::runtime_error("first init fails");
}

TEST(OlderGlibc, RunOnceRunsInitOnceForAllThreads) {
  pthread_once_t control = PTHREAD_ONCE_INIT;
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    // All threads share one control by reference; the sleep in CountedInit makes it likely that
    // some arrive while the init is still running.
    threads.emplace_back([&] { EXPECT_EQ(older::RunOnce(&control, CountedInit), 0); });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(onceRuns.load(), 1);
  EXPECT_EQ(older::RunOnce(&control, CountedInit), 0);
  EXPECT_EQ(onceRuns.load(), 1);

  // An init ended by an exception has not run: the next call runs it.
  pthread_once_t again = PTHREAD_ONCE_INIT;
  EXPECT_THROW(older::RunOnce(&again, InitThrowingFirst), std::runtime_error);
  EXPECT_EQ(older::RunOnce(&again, InitThrowingFirst), 0);
  EXPECT_EQ(older::RunOnce(&again, InitThrowingFirst), 0);
  // The first call throws at count 1, the second completes at 2, and the third finds the control
  // done and runs nothing.
  EXPECT_EQ(throwingRuns.load(), 2);
}

TEST(OlderGlibc, EntropyFillsUpTo256BytesAsGetentropy) {
  unsigned char ours[257] = {}, glibc[257] = {};
  errno = 0;
  // 257 is one byte past the limit getentropy sets for a single call.
  EXPECT_EQ(older::Entropy(ours, 257), -1);
  EXPECT_EQ(errno, EIO);
  EXPECT_EQ(getentropy(glibc, 257), -1);
  ASSERT_EQ(older::Entropy(ours, 256), 0);
  // 32 bytes all zero would be chance of 2^-256: the buffer was filled.
  int nonZero = 0;
  // Looks at the last 32 bytes of the 256, so a fill that stopped short of the end would show.
  for (int i = 224; i < 256; ++i) nonZero += ours[i] != 0;
  EXPECT_GT(nonZero, 0);
  std::vector<uint32_t> words;
  for (int i = 0; i < 8; ++i) words.push_back(older::RandomWord());
  // Compares the eight words with eight copies of the first; random 32-bit words would all match
  // with a chance of 2^-224.
  EXPECT_NE(words, std::vector<uint32_t>(8, words[0]));
}

}  // namespace
