// The watch that lets a kept mapping be used again without a look at its
// name: whatever changes in the folder after a mark must show at the next
// look, told by the queue's byte count or by the poll ring, from the thread
// that armed the ring or from another, however many changes came between.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "platform/posix/folder_watch.h"

using platform::watch::FolderWatch;
using platform::watch::Means;

namespace {

class FolderWatchTest : public ::testing::TestWithParam<Means> {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/vantrix-watch-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
    watch_ = std::make_unique<FolderWatch>(folder_.c_str(), GetParam() == Means::kPollRing);
    // The first look after a mark arms the ring where the kernel has one.
    watch_->Mark();
    ASSERT_TRUE(watch_->Quiet());
    if (watch_->means() != GetParam()) {
      GTEST_SKIP() << "this kernel gives no poll ring (io_uring switched off or too old)";
    }
  }

  void TearDown() override {
    watch_.reset();
    for (const char* name : {"a", "b"}) unlink(Path(name).c_str());
    rmdir(folder_.c_str());
  }

  std::string Path(const char* name) const { return folder_ + "/" + name; }

  void Make(const char* name) {
    const int fd = open(Path(name).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    close(fd);
  }

  // Marked, quiet twice over (the second look is the ring's where there is
  // one), then `change`; the next look must say so, and the one after the
  // next mark be quiet again.
  void ExpectSeen(const std::function<void()>& change, const char* what) {
    watch_->Mark();
    ASSERT_TRUE(watch_->Quiet()) << "before " << what;
    ASSERT_TRUE(watch_->Quiet()) << "before " << what;
    change();
    EXPECT_FALSE(watch_->Quiet()) << what << " did not show";
    EXPECT_FALSE(watch_->Quiet()) << "a look after " << what << " was quiet with no mark since";
    watch_->Mark();
    EXPECT_TRUE(watch_->Quiet()) << "not quiet after " << what << " and a mark";
  }

  std::string folder_;
  std::unique_ptr<FolderWatch> watch_;
};

TEST_P(FolderWatchTest, EveryKindOfChangeShowsAtTheNextLookAgainAndAgain) {
  // Round after round, so that a poll the kernel ended and armed again is
  // looked through too.
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    ExpectSeen([&] { Make("a"); }, "a name made");
    ExpectSeen(
        [&] {
          const int fd = open(Path("a").c_str(), O_WRONLY | O_CLOEXEC);
          ASSERT_GE(fd, 0);
          ASSERT_EQ(write(fd, "x", 1), 1);
          close(fd);
        },
        "a write and close");
    ExpectSeen([&] { ASSERT_EQ(chmod(Path("a").c_str(), 0644), 0); }, "a change of mode");
    ExpectSeen([&] { ASSERT_EQ(truncate(Path("a").c_str(), 0), 0); }, "a change of size");
    ExpectSeen([&] { ASSERT_EQ(rename(Path("a").c_str(), Path("b").c_str()), 0); },
               "a rename");
    ExpectSeen([&] { ASSERT_EQ(unlink(Path("b").c_str()), 0); }, "a name removed");
  }
  EXPECT_EQ(watch_->means(), GetParam());
}

TEST_P(FolderWatchTest, AChangeMadeWhileThisThreadRunsWithoutAKernelCallShows) {
  // The other thread's change marks the ring while this one only spins: the
  // kernel's work waits for this thread to ask for it, so no completion is
  // posted yet and the look must go by the ring's flag.
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE(round);
    watch_->Mark();
    ASSERT_TRUE(watch_->Quiet());
    std::atomic<bool> done{false};
    const char* name = round % 2 ? "b" : "a";
    std::thread changer([&] {
      if (round % 2) {
        unlink(Path("a").c_str());
        Make("b");
      } else {
        unlink(Path("b").c_str());
        Make("a");
      }
      done.store(true, std::memory_order_release);
    });
    while (!done.load(std::memory_order_acquire)) {
    }
    EXPECT_FALSE(watch_->Quiet()) << name << " made by another thread did not show";
    changer.join();
  }
}

// Hundreds of notes between two looks: the queue and the ring are emptied
// by one look, and the watch goes on telling the next change.
TEST_P(FolderWatchTest, AFloodOfChangesBetweenTwoLooks) {
  watch_->Mark();
  ASSERT_TRUE(watch_->Quiet());
  for (int change = 0; change < 300; ++change) {
    ASSERT_EQ(chmod(folder_.c_str(), change % 2 ? 0700 : 0750), 0);
    Make(change % 2 ? "a" : "b");
  }
  EXPECT_FALSE(watch_->Quiet());
  // Emptied and armed again: quiet until the next change, which shows.
  ExpectSeen([&] { ASSERT_EQ(unlink(Path("a").c_str()), 0); }, "a removal after the flood");
  ExpectSeen([&] { ASSERT_EQ(unlink(Path("b").c_str()), 0); }, "a second removal");
}

TEST_P(FolderWatchTest, LooksFromAnotherThreadAndFromTheArmingOneAgree) {
  watch_->Mark();
  ASSERT_TRUE(watch_->Quiet());
  std::thread other([&] {
    // Not the thread that armed the ring: the queue's own count decides.
    EXPECT_TRUE(watch_->Quiet());
    Make("a");
    EXPECT_FALSE(watch_->Quiet()) << "a name made by the looking thread did not show";
    watch_->Mark();
    EXPECT_TRUE(watch_->Quiet());
  });
  other.join();
  // The ring still holds the other thread's change, so a look here would
  // say changed (the safe way to err); after a mark of this thread's own it
  // is quiet again.
  watch_->Mark();
  EXPECT_TRUE(watch_->Quiet());
  Make("b");
  EXPECT_FALSE(watch_->Quiet()) << "a change after the other thread's looks did not show";
}

INSTANTIATE_TEST_SUITE_P(BothMeans, FolderWatchTest,
                         ::testing::Values(Means::kQueueCount, Means::kPollRing),
                         [](const ::testing::TestParamInfo<Means>& info) {
                           return info.param == Means::kPollRing ? "PollRing" : "QueueCount";
                         });

}  // namespace
