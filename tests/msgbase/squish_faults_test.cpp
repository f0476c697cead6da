// Faults during a Squish post: every file call of SaveMessage fails in
// turn (the shared fault sweep: ENOSPC, EIO, a short write), and a disk
// that fills up (every write that would grow a file fails from then on).
// The post must report the failure and leave both files byte for byte as
// they were. Also: what reaches the disk in which order.
#include <gtest/gtest.h>

#include <cerrno>
#include <iostream>
#include <map>

#include "common/clock.hpp"
#include "common/console.hpp"
#include "common/file_error.hpp"
#include "common/fs.hpp"
#include "common/run_log.hpp"
#include "common/screen.hpp"
#include "msgbase/poster.hpp"
#include "msgbase/squish_area.hpp"
#include "squish_fixture.hpp"
#include "support/fault_sweep.hpp"
#include "support/posted_messages.hpp"
#include "support/testkit.hpp"

namespace talverin::msgbase {
namespace {

using namespace testing;
using testkit::ReadFile;
using testkit::WriteFile;

constexpr std::uint32_t kJoeHash = 0x577B7A70;

// From the nth write on, every write that would grow a file fails with
// ENOSPC, the first of them storing half of its bytes; writes over bytes a
// file already has still succeed, as on a real full disk.
class FillingDiskFs : public FaultyFileSystem {
 public:
  explicit FillingDiskFs(int nth) : nth_(nth) {}

  ssize_t WriteAt(int fd, const void* buf, std::size_t n, std::int64_t offset) override {
    ++seen_;
    std::int64_t size = PosixFs().Size(fd);
    if (seen_ < nth_ || offset + static_cast<std::int64_t>(n) <= size) {
      return PosixFs().WriteAt(fd, buf, n, offset);
    }
    reached = true;
    if (seen_ == nth_ && n > 1) return PosixFs().WriteAt(fd, buf, n / 2, offset);
    return -ENOSPC;
  }

  bool reached = false;

 private:
  int nth_;
  int seen_ = 0;
};

struct Fixture {
  const char* name;
  std::string sqd, sqi;
};

// The shapes of a post: into an empty base, into a reused free frame (its
// neighbours relinked), appended with a purge behind it, and a purge of
// several messages that shrinks the index.
std::vector<Fixture> Fixtures() {
  return {
      {"empty base", BaseRecordBytes({}), ""},
      {"free frame reused",
       BaseRecordBytes({.count = 1, .nextUnique = 5, .first = 256, .last = 256, .firstFree = 526,
                        .lastFree = 1073, .end = 1401}) +
           MessageFrame(0, 0, "Joe Sysop", "M1\r") + FreeFrame(799, 0, 245) + FreeFrame(1073, 526, 246) +
           FreeFrame(0, 799, 300),
       IndexBytes({{256, 4, kJoeHash}})},
      {"purge",
       BaseRecordBytes({.count = 3, .nextUnique = 4, .first = 256, .last = 796, .firstFree = 1066,
                        .lastFree = 1066, .end = 1104, .limit = 3}) +
           MessageFrame(526, 0, "Joe Sysop", "M1\r") + MessageFrame(796, 256, "Joe Sysop", "M2\r") +
           MessageFrame(0, 526, "Joe Sysop", "M3\r") + FreeFrame(0, 0, 10),
       IndexBytes({{256, 1, kJoeHash}, {526, 2, kJoeHash}, {796, 3, kJoeHash}})},
      // A limit lowered to 1 under three messages: the index shrinks.
      {"purge to a lowered limit",
       BaseRecordBytes({.count = 3, .nextUnique = 4, .first = 256, .last = 796, .end = 1066, .limit = 1}) +
           MessageFrame(526, 0, "Joe Sysop", "M1\r") + MessageFrame(796, 256, "Joe Sysop", "M2\r") +
           MessageFrame(0, 526, "Joe Sysop", "M3\r"),
       IndexBytes({{256, 1, kJoeHash}, {526, 2, kJoeHash}, {796, 3, kJoeHash}})},
  };
}

void Store(const Fixture& f) {
  WriteFile("netmail.sqd", f.sqd);
  WriteFile("netmail.sqi", f.sqi);
}

std::uint16_t Post() {
  SquishArea area;
  area.SetPath("netmail");
  std::uint16_t code = area.Open();
  if (code != 0) return code;
  area.StartMessage();
  area.SetDestAddr({2, 250, 12, 0});
  area.SetOrigAddr({2, 250, 0, 0});
  area.SetFromName("Sysop Name");
  area.SetToName("Joe Sysop");
  area.SetSubject("Summary");
  area.SetDateText("03-14-24");
  area.SetTimeText("14:30:59");
  area.PutLine("Hello");
  return area.SaveMessage();
}

class SquishFaults : public ::testing::Test {
 protected:
  testkit::TempDir dir;
  FixedClock clock{MakeTime(2024, 3, 14, 10, 21, 34)};
  ScopedClock useClock{clock};
};

// Also with a text block of 16 bytes: the old bytes of the frames the post
// rewrites then pass the update's budget and are kept in a spill file.
TEST_F(SquishFaults, EveryFileCallOfAPostFailsInTurnAndTheBaseStaysAsItWas) {
  for (std::size_t bytes : {kTextBlock, std::size_t{16}}) {
    testkit::ScopedTextBlock block{bytes};
    for (const Fixture& f : Fixtures()) {
      testkit::FaultSweep sweep;
      sweep.setUp = [&f] { Store(f); };
      sweep.run = [] { return int{Post()}; };
      sweep.failureLeavesAllOld = true;
      std::vector<testkit::SweepRow> rows = testkit::RunFaultSweep(sweep);
      const std::string name = std::string("Squish post, ") + f.name + ", block " + std::to_string(bytes);
      std::cout << testkit::SweepTable(name, rows);
      EXPECT_TRUE(testkit::SweepClean(rows)) << name;
    }
  }
}

TEST_F(SquishFaults, ADiskThatFillsUpLeavesTheBaseAsItWas) {
  for (const Fixture& f : Fixtures()) {
    SCOPED_TRACE(f.name);
    int failed = 0;
    for (int nth = 1;; ++nth) {
      SCOPED_TRACE("write " + std::to_string(nth));
      Store(f);
      FillingDiskFs fs(nth);
      std::uint16_t code;
      {
        ScopedFs use(fs);
        code = Post();
      }
      if (!fs.reached) {
        EXPECT_EQ(code, 0);
        EXPECT_TRUE(SquishBaseIsConsistent(ReadFile("netmail.sqd"), ReadFile("netmail.sqi")));
        break;
      }
      ++failed;
      EXPECT_NE(code, 0);
      EXPECT_EQ(ReadFile("netmail.sqd"), f.sqd);
      EXPECT_EQ(ReadFile("netmail.sqi"), f.sqi);
      ASSERT_LT(nth, 100);
    }
    std::cout << f.name << ", disk fills: " << failed << " failing points, base unchanged\n";
  }
}

// What reaches the disk in which order: the frames are forced to disk
// before the index and the base record that point into them are written,
// and both files before the lock goes.
class OrderFs : public FaultyFileSystem {
 public:
  int Open(const std::string& path, int flags, int mode) override {
    int fd = PosixFs().Open(path, flags, mode);
    if (fd >= 0) names_[fd] = path.substr(path.size() - 3);
    return fd;
  }
  ssize_t WriteAt(int fd, const void* buf, std::size_t n, std::int64_t offset) override {
    events.push_back("write " + names_[fd] + (offset == 0 ? " at 0" : ""));
    return PosixFs().WriteAt(fd, buf, n, offset);
  }
  int Sync(int fd) override {
    events.push_back("sync " + names_[fd]);
    return PosixFs().Sync(fd);
  }
  int Unlock(int fd, std::int64_t start, std::int64_t len) override {
    events.push_back("unlock " + names_[fd]);
    return PosixFs().Unlock(fd, start, len);
  }
  std::vector<std::string> events;

 private:
  std::map<int, std::string> names_;
};

TEST_F(SquishFaults, FramesReachTheDiskBeforeWhatPointsIntoThem) {
  Store(Fixtures()[2]);
  OrderFs fs;
  {
    ScopedFs use(fs);
    ASSERT_EQ(Post(), 0);
  }
  // Open reads under the lock; then six frame writes (the new frame's
  // header and body, M3's link, M2's back link, F0's link, M1 as a free
  // frame), then the index, then the base record.
  const std::vector<std::string> want = {
      "unlock sqd", "write sqd", "write sqd", "write sqd", "write sqd", "write sqd", "write sqd", "sync sqd",
      "write sqi at 0", "sync sqi", "write sqd at 0", "sync sqd", "unlock sqd"};
  EXPECT_EQ(fs.events, want);
}

TEST_F(SquishFaults, APurgeOfSeveralMessagesShrinksTheIndex) {
  Store(Fixtures()[3]);
  ASSERT_EQ(Post(), 0);
  Walked w;
  ASSERT_TRUE(SquishBaseIsConsistent(ReadFile("netmail.sqd"), ReadFile("netmail.sqi"), &w));
  EXPECT_EQ(w.messages, std::vector<std::uint32_t>{1066});
  EXPECT_EQ(w.free, (std::vector<std::uint32_t>{256, 526, 796}));
  EXPECT_EQ(ReadFile("netmail.sqi"), IndexBytes({{1066, 4, kJoeHash}}));
}

// Through the poster: the failed save is a creation error, exit 4.
TEST_F(SquishFaults, FailedPostEndsWithACreationError) {
  const Fixture f = Fixtures()[2];
  Store(f);
  MemoryScreen screen;
  ScopedScreen useScreen(screen);
  RunConfig config;
  config.name = "Sysop Name";
  config.bbs = "My BBS";
  config.nodeAddr = "2:250/0";
  config.msgDir = "Snetmail";
  OpenRunLog();
  FaultyFileSystem fs;
  fs.FailCall({.nth = 2, .err = EIO, .calls = kCallWrite});
  int exitCode = 0;
  {
    ScopedFs use(fs);
    try {
      PostReport(config, "2:250/0", "Sysop Name", "missing.rpt", "Summary");
    } catch (const ProgramExit& e) {
      exitCode = e.code();
    }
  }
  CloseRunLog();
  EXPECT_EQ(exitCode, 4);
  EXPECT_NE(ReadFile(kRunLogName).find("  ERROR - Message Creation Error!\r\n"), std::string::npos);
  EXPECT_EQ(ReadFile("netmail.sqd"), f.sqd);
  EXPECT_EQ(ReadFile("netmail.sqi"), f.sqi);
}

}  // namespace
}  // namespace talverin::msgbase
