/*
 * Exercises a file object that reads and writes through one window of a chosen size. A long random
 * run compares it with a string model, and short tests cover reading past the end, a failed
 * write-back and the ways of opening. An error stays with the object: once an operation has
 * failed, Close fails too, which lets a caller check once at the end.
 */
#include "msgbase/buffered_file.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <random>

#include "common/fs.hpp"
#include "support/testkit.hpp"

namespace talverin::msgbase {
namespace {

using testkit::ReadFile;

// Scattered writes and reads through a small window give the same file as
// the same writes applied to a string.
TEST(BufferedFile, ScatteredWritesMatchAPlainModel) {
  testkit::TempDir dir;
  std::mt19937 rng(5);
  BufferedFile f(64);
  ASSERT_TRUE(f.Open("model.bin", OpenMode::kReadWriteDenyNone));
  std::string model;
  for (int i = 0; i < 2000; ++i) {
    // The position may lie up to 99 bytes past the end, so some writes leave a gap. Adding 100
    // also keeps the divisor from being zero while the model is empty.
    std::size_t at = rng() % (model.size() + 100);
    if (rng() % 3 == 0 && at < model.size()) {
      // Lengths reach 149 bytes, more than twice the 64-byte window, so transfers cross window
      // borders.
      std::size_t n = std::min<std::size_t>(rng() % 150, model.size() - at);
      std::string got(n, '?');
      ASSERT_TRUE(f.Seek(static_cast<std::int64_t>(at)));
      ASSERT_TRUE(f.Read(got.data(), n));
      ASSERT_EQ(got, model.substr(at, n)) << "read " << i;
      continue;
    }
    std::string data(rng() % 150, '\0');
    for (char& c : data) c = static_cast<char>('a' + rng() % 26);
    ASSERT_TRUE(f.Seek(static_cast<std::int64_t>(at)));
    ASSERT_TRUE(f.Write(data.data(), data.size()));
    // A gap must read as zeros. With 10 bytes in the model, 20 bytes written at 50 grow it to 70
    // and leave bytes 10 to 49 zero.
    if (model.size() < at + data.size()) model.resize(at + data.size(), '\0');
    model.replace(at, data.size(), data);
    ASSERT_EQ(f.Size(), static_cast<std::int64_t>(model.size()));
  }
  // The file is compared after Close, because until then bytes may still sit in the window.
  ASSERT_TRUE(f.Close());
  EXPECT_EQ(ReadFile("model.bin"), model);
}

TEST(BufferedFile, ReadPastTheEndFails) {
  testkit::TempDir dir;
  testkit::WriteFile("short", "abc");
  BufferedFile f(16);
  ASSERT_TRUE(f.Open("short", OpenMode::kReadDenyNone, Creation::kExisting));
  char buf[4];
  EXPECT_FALSE(f.Read(buf, 4));
  EXPECT_EQ(f.error(), kReadPastEndCode);
  EXPECT_FALSE(f.Close());
}

// A write that fails while the window is written back is not forgotten:
// later operations and the close report it.
TEST(BufferedFile, AFailedWriteBackIsKeptAndReportedAtClose) {
  testkit::TempDir dir;
  FaultyFileSystem faulty;
  ScopedFs useFs(faulty);
  BufferedFile f(8);
  ASSERT_TRUE(f.Open("full", OpenMode::kReadWriteDenyNone));
  faulty.FailWrite(1, ENOSPC);
  EXPECT_FALSE(f.Write("0123456789", 10));  // the full window could not go back
  // The file system works again from here, so the failures below come from the remembered error
  // and not from a new one.
  faulty.Reset();
  EXPECT_FALSE(f.Write("x", 1));
  EXPECT_FALSE(f.Close());
  EXPECT_EQ(f.error(), ENOSPC);
}

// One object goes through all these opens: a failed Open leaves it fit for the next try. kExisting
// refuses a missing file and kNew refuses one that is there.
TEST(BufferedFile, OpenFailuresAndMissingFiles) {
  testkit::TempDir dir;
  BufferedFile f(8);
  EXPECT_FALSE(f.Open("nodir/file", OpenMode::kReadWriteDenyNone));
  EXPECT_EQ(f.error(), ENOENT);
  EXPECT_FALSE(f.Open("absent", OpenMode::kReadWriteDenyNone, Creation::kExisting));
  ASSERT_TRUE(f.Open("made", OpenMode::kReadWriteDenyNone, Creation::kNew));
  EXPECT_EQ(f.Size(), 0);
  EXPECT_TRUE(f.Close(true));
  EXPECT_FALSE(f.Open("made", OpenMode::kReadWriteDenyNone, Creation::kNew));
  EXPECT_EQ(f.error(), EEXIST);
}

}  // namespace
}  // namespace talverin::msgbase
