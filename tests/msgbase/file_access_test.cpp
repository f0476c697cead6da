/*
 * Exercises AreaFile and the helpers around it on real files: sharing, locking, reads and writes
 * at offsets, growth and unique names. Calls return 0 or an error code, which the tests compare
 * directly. Waiting goes through the fixed clock, which adds up the pauses in `sleptMs` without a
 * real delay.
 */
#include "msgbase/file_access.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/clock.hpp"
#include "common/fs.hpp"
#include "support/testkit.hpp"

namespace talverin::msgbase {
namespace {

using testkit::ReadFile;
using testkit::WriteFile;

class FileAccessTest : public ::testing::Test {
 protected:
  testkit::TempDir dir;
  FixedClock clock{MakeTime(2024, 3, 14, 10, 21, 34)};
  ScopedClock useClock{clock};
};

// Both files are open in one process, so a lock must belong to the open file; classic POSIX record
// locks belong to the process and would let the second one through. A refused lock uses up its
// whole count of pauses before giving EAGAIN.
TEST_F(FileAccessTest, LockRetriesWithPausesWhileAnotherHolderHasTheRange) {
  WriteFile("base.dat", std::string(16, 'x'));
  AreaFile holder, poster;
  ASSERT_EQ(holder.Open("base.dat", OpenMode::kReadWriteDenyNone), 0);
  ASSERT_EQ(poster.Open("base.dat", OpenMode::kReadWriteDenyNone), 0);
  ASSERT_EQ(holder.Lock(0, 1), 0);
  EXPECT_EQ(poster.Lock(0, 1), EAGAIN);
  EXPECT_EQ(clock.sleptMs, kShareAttempts * kLockPauseMs);
  // Another byte is free.
  clock.sleptMs = 0;
  EXPECT_EQ(poster.Lock(1, 1), 0);
  EXPECT_EQ(clock.sleptMs, 0);
  ASSERT_EQ(holder.Unlock(0, 1), 0);
  EXPECT_EQ(poster.Lock(0, 1), 0);
  EXPECT_EQ(clock.sleptMs, 0);
}

// The refused opener waits out all its attempts and is left closed. A deny-none reader gets in
// meanwhile, and closing the first file frees the place.
TEST_F(FileAccessTest, DenyWriteOpenKeepsOtherDenyWriteOpenersOut) {
  WriteFile("text.bbs", "abc");
  AreaFile first, second, reader;
  ASSERT_EQ(first.Open("text.bbs", OpenMode::kReadWriteDenyWrite), 0);
  EXPECT_NE(second.Open("text.bbs", OpenMode::kReadWriteDenyWrite), 0);
  EXPECT_FALSE(second.is_open());
  EXPECT_EQ(clock.sleptMs, kShareAttempts * kLockPauseMs);
  EXPECT_EQ(reader.Open("text.bbs", OpenMode::kReadDenyNone), 0);
  first.Close();
  EXPECT_EQ(second.Open("text.bbs", OpenMode::kReadWriteDenyWrite), 0);
}

TEST_F(FileAccessTest, OpenCreationModes) {
  AreaFile f;
  EXPECT_EQ(f.Open("missing", OpenMode::kReadWriteDenyNone), ENOENT);
  EXPECT_EQ(f.Open("made", OpenMode::kReadWriteDenyNone, true, Creation::kOpenOrCreate), 0);
  f.Close();
  EXPECT_EQ(f.Open("made", OpenMode::kReadWriteDenyNone, true, Creation::kNew), EEXIST);
  EXPECT_EQ(f.Open("made", OpenMode::kReadDenyNone), 0);
  char c;
  EXPECT_EQ(f.Write("x", 1), EBADF);  // read-only
  // The file was created empty, so even one byte is past its end.
  EXPECT_EQ(f.Read(&c, 1), kReadPastEndCode);
}

TEST_F(FileAccessTest, ReadsAndWritesAtOffsets) {
  AreaFile f;
  ASSERT_EQ(f.Open("data", OpenMode::kReadWriteDenyNone, true, Creation::kOpenOrCreate), 0);
  // Writing at 4 in an empty file leaves bytes 0 to 3 as zeros and makes the size 8.
  EXPECT_EQ(f.WriteAt(4, "WXYZ", 4), 0);
  EXPECT_EQ(f.Size(), 8);
  char buf[4];
  EXPECT_EQ(f.ReadAt(4, buf, 4), 0);
  EXPECT_EQ(std::string(buf, 4), "WXYZ");
  // Two bytes are left at offset 6: ReadAt treats fewer than asked as an error, while ReadSome
  // reports the count.
  EXPECT_EQ(f.ReadAt(6, buf, 4), kReadPastEndCode);
  std::size_t got;
  EXPECT_EQ(f.Seek(6), 0);
  EXPECT_EQ(f.ReadSome(buf, 4, got), 0);
  EXPECT_EQ(got, 2u);
  EXPECT_EQ(f.Truncate(5), 0);
  EXPECT_EQ(f.Sync(), 0);
  f.Close();
  EXPECT_EQ(ReadFile("data"), std::string("\0\0\0\0W", 5));
}

TEST_F(FileAccessTest, WriteFailuresGiveTheirCode) {
  FaultyFileSystem faulty;
  ScopedFs useFs(faulty);
  AreaFile f;
  ASSERT_EQ(f.Open("data", OpenMode::kReadWriteDenyNone, true, Creation::kOpenOrCreate), 0);
  faulty.FailWrite(1, ENOSPC);
  // Nothing is stored here, so the next write still starts at offset 0.
  EXPECT_EQ(f.Write("abcd", 4), ENOSPC);
  faulty.FailWrite(1, ENOSPC, true);  // half stored, then the disk is full
  EXPECT_EQ(f.Write("abcd", 4), ENOSPC);
  faulty.Reset();
  f.Close();
  // The second write stored "ab", then "c", then nothing more would fit.
  EXPECT_EQ(ReadFile("data"), "abc");
}

TEST_F(FileAccessTest, ReadFileAtAndWriteFileAt) {
  char buf[3];
  EXPECT_EQ(ReadFileAt("none", 0, buf, 3), kNoSuchFileCode);
  EXPECT_EQ(WriteFileAt("LastRead", 4, "abc", 3), 0);
  EXPECT_EQ(ReadFile("LastRead"), std::string("\0\0\0\0abc", 7));
  // Found without regard to case.
  EXPECT_EQ(ReadFileAt("lastread", 4, buf, 3), 0);
  EXPECT_EQ(std::string(buf, 3), "abc");
  EXPECT_EQ(ReadFileAt("LASTREAD", 5, buf, 3), kReadPastEndCode);
  // A write of no bytes creates the file but does not stretch it to offset 10.
  EXPECT_EQ(WriteFileAt("empty", 10, "", 0), 0);
  EXPECT_TRUE(testkit::Exists("empty"));
  EXPECT_EQ(ReadFile("empty"), "");
}

// The size given is a target, not an amount to add. From 10 bytes, two blocks of 8000 reach 16010,
// short of 20000, so a third makes 24010; a target of 100 is then already met.
TEST_F(FileAccessTest, ExtendFileAppendsWholeBlocksOfZeros) {
  WriteFile("grow", "0123456789");
  EXPECT_EQ(ExtendFile("grow", 20000), 0);
  std::string data = ReadFile("grow");
  EXPECT_EQ(data.size(), 10u + 3 * 8000);
  EXPECT_EQ(data.substr(0, 10), "0123456789");
  EXPECT_EQ(data.find_first_not_of('\0', 10), std::string::npos);
  EXPECT_EQ(ExtendFile("grow", 100), 0);
  EXPECT_EQ(ReadFile("grow").size(), 10u + 3 * 8000);
  EXPECT_EQ(ExtendFile("new", 1), 0);
  EXPECT_EQ(ReadFile("new").size(), 8000u);
}

// The name is returned without leaving a file there, yet two calls differ. Having no extension, it
// cannot be taken for a numbered message.
TEST_F(FileAccessTest, UniqueFileNameIsFreeAndHasNoExtension) {
  ASSERT_EQ(mkdir("net", 0755), 0);
  std::string a = UniqueFileName("net");
  std::string b = UniqueFileName("net/");
  ASSERT_FALSE(a.empty());
  EXPECT_EQ(a.rfind("net/", 0), 0u) << a;
  EXPECT_EQ(BaseName(a).find('.'), std::string::npos) << a;
  EXPECT_FALSE(testkit::Exists(a));
  EXPECT_NE(a, b);
  EXPECT_EQ(DirName(UniqueFileName("")), "");
  EXPECT_EQ(UniqueFileName("missing"), "");
  ASSERT_EQ(chmod("net", 0555), 0);
  // Root may write despite the mode 0555, so the refusal is checked for other users.
  if (geteuid() != 0) {
    EXPECT_EQ(UniqueFileName("net"), "");
  }
}

}  // namespace
}  // namespace talverin::msgbase
