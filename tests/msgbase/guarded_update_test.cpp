#include "msgbase/guarded_update.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <vector>

#include "common/clock.hpp"
#include "common/fs.hpp"
#include "msgbase/region_lock.hpp"
#include "support/fault_sweep.hpp"
#include "support/posted_messages.hpp"
#include "support/testkit.hpp"

namespace talverin::msgbase {
namespace {

using testkit::ReadFile;
using testkit::WriteFile;

class GuardedUpdateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteFile("base.hdr", "HHHHHHHH");
    WriteFile("base.txt", "text");
    ASSERT_EQ(header.Open("base.hdr", OpenMode::kReadWriteDenyNone), 0);
    ASSERT_EQ(text.Open("base.txt", OpenMode::kReadWriteDenyNone), 0);
  }

  // A text appended and a header region rewritten across its end, then a
  // header record appended.
  std::uint16_t Update(GuardedUpdate& update) {
    if (auto e = update.Track(text)) return e;
    if (auto e = update.Track(header)) return e;
    if (auto e = update.Append(text, "+more", 5)) return e;
    if (auto e = update.Sync(text)) return e;
    if (auto e = update.Rewrite(header, 6, "xxxx", 4)) return e;
    if (auto e = update.Rewrite(header, 1, "y", 1)) return e;
    return update.Append(header, "NEW", 3);
  }

  testkit::TempDir dir;
  AreaFile header, text;
};

TEST_F(GuardedUpdateTest, CommittedUpdateStays) {
  {
    GuardedUpdate update;
    ASSERT_EQ(Update(update), 0);
    ASSERT_EQ(update.Commit(), 0);
  }
  EXPECT_EQ(ReadFile("base.txt"), "text+more");
  EXPECT_EQ(ReadFile("base.hdr"), "HyHHHHxxxxNEW");
}

TEST_F(GuardedUpdateTest, UncommittedUpdateIsUndone) {
  WriteFile("new.idx", "index");
  {
    GuardedUpdate update;
    update.AddNewFile("new.idx");
    ASSERT_EQ(Update(update), 0);
    ASSERT_EQ(ReadFile("base.hdr"), "HyHHHHxxxxNEW");
  }
  EXPECT_EQ(ReadFile("base.txt"), "text");
  EXPECT_EQ(ReadFile("base.hdr"), "HHHHHHHH");
  EXPECT_FALSE(testkit::Exists("new.idx"));
}

// Whichever write fails, the files are as they were once the update goes.
TEST_F(GuardedUpdateTest, FailureAtAnyWriteIsUndone) {
  for (int nth = 1; nth <= 4; ++nth) {
    FaultyFileSystem faulty;
    ScopedFs useFs(faulty);
    {
      GuardedUpdate update;
      faulty.FailCall({.nth = nth, .err = ENOSPC, .calls = kCallWrite});
      EXPECT_EQ(Update(update), ENOSPC) << nth;
    }
    EXPECT_EQ(ReadFile("base.txt"), "text") << nth;
    EXPECT_EQ(ReadFile("base.hdr"), "HHHHHHHH") << nth;
  }
}

// Commit syncs what was written since its last sync, in tracking order; a
// failed sync leaves the update uncommitted.
TEST_F(GuardedUpdateTest, CommitSyncsInTrackingOrder) {
  class SyncLog : public FaultyFileSystem {
   public:
    int Sync(int fd) override {
      synced.push_back(fd);
      return FaultyFileSystem::Sync(fd);
    }
    std::vector<int> synced;
  } log;
  ScopedFs useFs(log);
  AreaFile index;
  WriteFile("base.idx", "");
  ASSERT_EQ(index.Open("base.idx", OpenMode::kReadWriteDenyNone), 0);
  {
    GuardedUpdate update;
    ASSERT_EQ(Update(update), 0);
    update.Track(index);  // tracked, never written: not synced
    log.synced.clear();
    ASSERT_EQ(update.Commit(), 0);
    EXPECT_TRUE(update.committed());
  }
  // The text was synced by hand before the header was written.
  EXPECT_EQ(log.synced.size(), 1u);
  {
    GuardedUpdate update;
    ASSERT_EQ(update.Append(text, "!", 1), 0);
    ASSERT_EQ(update.Append(header, "!", 1), 0);
    log.FailCall({.nth = 2, .err = EIO, .calls = kCallSync});
    EXPECT_EQ(update.Commit(), EIO);
    EXPECT_FALSE(update.committed());
  }
  EXPECT_EQ(ReadFile("base.txt"), "text+more");
  EXPECT_EQ(ReadFile("base.hdr"), "HyHHHHxxxxNEW");
}

// Old bytes past the budget of a text block (a long message written over a
// free frame) are kept in a spill file, not in memory: whichever call
// fails, the undone update puts every byte back and leaves no file behind.
TEST_F(GuardedUpdateTest, OldBytesPastTheBudgetAreKeptInASpillFile) {
  header.Close();
  text.Close();
  testkit::ScopedTextBlock block{3};
  auto update = [](GuardedUpdate& u, AreaFile& hdr, AreaFile& txt) -> std::uint16_t {
    if (auto e = u.Track(txt)) return e;
    if (auto e = u.Rewrite(hdr, 1, "0123456", 7)) return e;
    if (auto e = u.Rewrite(txt, 0, "TE", 2)) return e;
    if (auto e = u.Rewrite(hdr, 0, "a", 1)) return e;
    if (auto e = u.Append(txt, "+more", 5)) return e;
    return u.Commit();
  };
  testkit::FaultSweep sweep;
  sweep.setUp = [] {
    WriteFile("base.hdr", "HIJKLMNO");
    WriteFile("base.txt", "text");
  };
  sweep.run = [&update]() -> int {
    AreaFile hdr, txt;
    if (auto e = hdr.Open("base.hdr", OpenMode::kReadWriteDenyNone)) return e;
    if (auto e = txt.Open("base.txt", OpenMode::kReadWriteDenyNone)) return e;
    GuardedUpdate u;
    return update(u, hdr, txt);
  };
  sweep.failureLeavesAllOld = true;
  std::vector<testkit::SweepRow> rows = testkit::RunFaultSweep(sweep);
  EXPECT_TRUE(testkit::SweepClean(rows));
  sweep.setUp();
  EXPECT_EQ(sweep.run(), 0);
  EXPECT_EQ(ReadFile("base.hdr"), "a0123456");
  EXPECT_EQ(ReadFile("base.txt"), "TExt+more");

  // The spill file is where the old bytes go: without it the update fails.
  FaultyFileSystem faulty;
  ScopedFs useFs(faulty);
  faulty.FailPath("open", "tlv", EACCES);
  AreaFile hdr;
  ASSERT_EQ(hdr.Open("base.hdr", OpenMode::kReadWriteDenyNone), 0);
  GuardedUpdate u;
  EXPECT_EQ(u.Rewrite(hdr, 0, "zzzz", 4), EACCES);
}

class RegionLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteFile("base.jhr", std::string(16, 'x'));
    ASSERT_EQ(mine.Open("base.jhr", OpenMode::kReadWriteDenyNone), 0);
    ASSERT_EQ(other.Open("base.jhr", OpenMode::kReadWriteDenyNone), 0);
  }
  // Whether another program could take the byte now.
  bool OtherCanLock() {
    if (other.Lock(0, 1) != 0) return false;
    other.Unlock(0, 1);
    return true;
  }
  testkit::TempDir dir;
  FixedClock clock{MakeTime(2024, 3, 14, 10, 21, 34)};
  ScopedClock useClock{clock};
  AreaFile mine, other;
};

TEST_F(RegionLockTest, NestedLevelsLockAndUnlockOnce) {
  RegionLock lock(0, 1);
  ASSERT_EQ(lock.Acquire(mine), 0);
  ASSERT_EQ(lock.Acquire(mine), 0);
  EXPECT_EQ(lock.depth(), 2);
  EXPECT_FALSE(OtherCanLock());
  EXPECT_EQ(lock.Release(), 0);
  EXPECT_TRUE(lock.held());
  EXPECT_FALSE(OtherCanLock());
  EXPECT_EQ(lock.Release(), 0);
  EXPECT_FALSE(lock.held());
  EXPECT_TRUE(OtherCanLock());
  EXPECT_EQ(lock.Release(), 0);  // not held: nothing to do
  EXPECT_EQ(lock.depth(), 0);
}

TEST_F(RegionLockTest, HeldElsewhereFailsAfterTheRetries) {
  RegionLock theirs(0, 1);
  ASSERT_EQ(theirs.Acquire(other), 0);
  RegionLock lock(0, 1);
  EXPECT_EQ(lock.Acquire(mine), EAGAIN);
  EXPECT_FALSE(lock.held());
  EXPECT_EQ(clock.sleptMs, kShareAttempts * kLockPauseMs);
}

// Only "no locks on this file system" counts as granted; a bad range
// (EINVAL) and other errors do not.
TEST_F(RegionLockTest, OnlyMissingLockSupportCountsAsGranted) {
  struct Case {
    int err;
    std::uint16_t want;
  } cases[] = {{ENOLCK, 0}, {ENOSYS, 0}, {EOPNOTSUPP, 0}, {EINVAL, EINVAL}, {EBADF, EBADF}, {EIO, EIO}};
  for (const Case& c : cases) {
    FaultyFileSystem faulty;
    ScopedFs useFs(faulty);
    faulty.FailCall({.nth = 1, .err = c.err, .calls = kCallLock, .keepFailing = true});
    RegionLock lock(0, 1);
    EXPECT_EQ(lock.Acquire(mine), c.want) << c.err;
    EXPECT_EQ(lock.held(), c.want == 0) << c.err;
  }
}

}  // namespace
}  // namespace talverin::msgbase
