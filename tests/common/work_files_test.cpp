/*
 * Checks case-blind name lookup, whole-file copying, deletion and line sorting against real files
 * in a temporary directory. File names are relative, so a TempDir is made before the first file is
 * written. A missing source is an ordinary outcome, reported as 1 by CopyWholeFile and RemoveFile
 * and passed over in silence by SortTextFile, while an open, write or delete that fails must throw
 * FileError. Such failures come from a FaultyFileSystem put in place by a ScopedFs; the guard is
 * declared after the file system it refers to, so it is destroyed first.
 */
#include "common/work_files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "common/file_error.hpp"
#include "common/fs.hpp"
#include "common/line_reader.hpp"
#include "support/testkit.hpp"

namespace talverin {
namespace {

using testkit::Exists;
using testkit::ReadFile;
using testkit::WriteFile;

// Lists the current directory with exact spellings. The names are sorted because
// directory_iterator gives no fixed order, and the result is compared with a literal list.
std::vector<std::string> Entries() {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(".")) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// ---- FileExists --------------------------------------------------------------

TEST(FileExists, FindsEntriesOfAnyKindInAnyCase) {
  testkit::TempDir dir;
  WriteFile("binkley.log", "x");
  WriteFile("README", "x");
  ::mkdir("Outbound", 0755);
  ::mkdir("Outbound/sub", 0755);
  WriteFile("Outbound/0000FFFF.MO0", "");
  WriteFile(".hidden", "");

  struct Case {
    const char* name;
    bool want;
  };
  // A few rows are easy to misjudge. "READ*.*" finds README although that name has no dot, and
  // "b*g" runs across the dot of binkley.log. "binkley.log?" finds nothing, since the question
  // mark needs one more character, and "?" finds nothing because no entry here has a one-letter
  // name.
  const Case cases[] = {
      {"binkley.log", true},   {"BINKLEY.LOG", true},     {"Binkley.Log", true},
      {"binkley.lo", false},   {"Outbound", true},        {"OUTBOUND", true},
      {"Outbound/SUB", true},  {"Outbound/0000ffff.mo0", true},
      {".hidden", true},       {"missing", false},        {"", false},
      // Wildcards match the last component as a directory search does.
      {"*.LOG", true},         {"BINK?EY.*", true},       {"b*g", true},
      {"*.*", true},           {"READ*.*", true},         {"x*.log", false},
      {"binkley.log?", false}, {"Outbound/*.mo?", true},  {"Outbound/*.PKT", false},
      {"?", false},            {"*", true},               {"Outbound/s*", true},
  };
  for (const Case& c : cases) EXPECT_EQ(FileExists(c.name), c.want) << "'" << c.name << "'";
}

// ---- CopyWholeFile -----------------------------------------------------------

std::string BinaryBytes(std::size_t n) {
  std::string s(n, '\0');
  // The term i * 7 repeats every 256 bytes, so i / 251 is added to set the blocks apart. From one
  // 8192-byte block to the next the first term is the same again, but the second has grown by 32
  // or 33, so a block that is repeated or swapped shows up in the comparison.
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return s;
}

TEST(CopyWholeFile, CopiesByteForByteInBlocksOf8K) {
  testkit::TempDir dir;
  // The length is 24576 + 17 + 6 = 24599 bytes: three full blocks and a rest of 23, hence the four
  // writes expected below. The mixed line ends and the final 0x1A would suffer if the copy treated
  // its input as text.
  const std::string bytes = BinaryBytes(3 * 8192 + 17) + "\r\n\r\r\n\x1a";
  WriteFile("binkley.log", bytes);
  WriteFile("TALVE.$$$", std::string(100000, 'o'));
  FaultyFileSystem counting;
  ScopedFs guard(counting);

  EXPECT_EQ(CopyWholeFile("binkley.log", "TALVE.$$$"), 0);
  EXPECT_EQ(ReadFile("TALVE.$$$"), bytes);  // an old, longer file is emptied first
  EXPECT_EQ(counting.writesSeen, 4);
  EXPECT_EQ(ReadFile("binkley.log"), bytes);
}

TEST(CopyWholeFile, EmptySourceGivesAnEmptyDestination) {
  testkit::TempDir dir;
  WriteFile("empty.log", "");
  EXPECT_EQ(CopyWholeFile("empty.log", "TALVE.$$$"), 0);
  EXPECT_TRUE(Exists("TALVE.$$$"));
  EXPECT_EQ(ReadFile("TALVE.$$$"), "");
}

TEST(CopyWholeFile, MissingSourceLeavesTheDestinationAlone) {
  testkit::TempDir dir;
  WriteFile("TALVE.$$$", "left from the last run");
  // With no source the result is 1, whether or not the destination exists. An existing one is not
  // emptied and a new one is not created, so the source has to be found before the destination is
  // touched.
  EXPECT_EQ(CopyWholeFile("binkley.log", "TALVE.$$$"), 1);
  EXPECT_EQ(ReadFile("TALVE.$$$"), "left from the last run");
  EXPECT_EQ(CopyWholeFile("binkley.log", "NEW.$$$"), 1);
  EXPECT_FALSE(Exists("NEW.$$$"));
}

TEST(CopyWholeFile, EverySpellingNamesOneFile) {
  testkit::TempDir dir;
  WriteFile("binkley.log", "new");
  WriteFile("callcost.$$$", "old");
  EXPECT_EQ(CopyWholeFile("BINKLEY.LOG", "CallCost.$$$"), 0);
  EXPECT_EQ(ReadFile("callcost.$$$"), "new");
  // The copy went into the existing callcost.$$$; a second entry named CallCost.$$$ would show up
  // here.
  EXPECT_EQ(Entries(), (std::vector<std::string>{"binkley.log", "callcost.$$$"}));
  // A new file takes the name as given.
  EXPECT_EQ(CopyWholeFile("Binkley.Log", "TALVE.$$$"), 0);
  EXPECT_EQ(ReadFile("TALVE.$$$"), "new");
}

TEST(CopyWholeFile, ShortOrFailedWriteIsAFileError) {
  struct Case {
    int nthWrite;
    int err;
    bool shortWrite;
    std::size_t left;  // bytes the destination keeps
  };
  // The source of 20000 bytes takes three writes: 8192, 8192 and 3616. A short write stores half
  // of its block before failing, so failing the second leaves 8192 + 4096 = 12288 bytes. A plain
  // failure stores nothing of its block, so failing the third leaves 16384.
  const Case cases[] = {
      {2, ENOSPC, true, 8192 + 4096},  // a full disk takes half of the second block
      {1, ENOSPC, true, 4096},
      {3, EIO, false, 2 * 8192},
      {1, ENOSPC, false, 0},
  };
  for (const Case& c : cases) {
    testkit::TempDir dir;
    WriteFile("binkley.log", BinaryBytes(20000));
    FaultyFileSystem faulty;
    ScopedFs guard(faulty);
    faulty.FailWrite(c.nthWrite, c.err, c.shortWrite);
    try {
      CopyWholeFile("binkley.log", "TALVE.$$$");
      ADD_FAILURE() << "no error for write " << c.nthWrite;
    } catch (const FileError& e) {
      // The code is kWriteFailed in all four cases, whether the fault was ENOSPC or EIO; the
      // system's own number is not passed on for a write.
      EXPECT_EQ(e.code(), kWriteFailed);
      EXPECT_EQ(e.path(), "TALVE.$$$");
    }
    // Nothing is cleaned up: the partial copy stays for the sysop to see.
    EXPECT_EQ(ReadFile("TALVE.$$$").size(), c.left) << "write " << c.nthWrite;
  }
}

// A source that exists but cannot be opened is not treated as missing: the call throws with the
// system's error instead of returning 1. The old destination survives only if the source is opened
// before the destination is emptied.
TEST(CopyWholeFile, UnreadableSourceIsAFileErrorAndKeepsTheDestination) {
  testkit::TempDir dir;
  WriteFile("binkley.log", "log");
  WriteFile("TALVE.$$$", "old");
  FaultyFileSystem faulty;
  ScopedFs guard(faulty);
  faulty.FailPath("open", "binkley.log", EACCES);
  try {
    CopyWholeFile("binkley.log", "TALVE.$$$");
    ADD_FAILURE() << "no error";
  } catch (const FileError& e) {
    EXPECT_EQ(e.code(), EACCES);
  }
  EXPECT_EQ(ReadFile("TALVE.$$$"), "old");
}

// The lines of the copy that begin with the mark are listed while the copy
// is made, over several of the kernel's blocks; beside a test's file system
// the list stays incomplete and the copy is the same.
TEST(CopyWholeFile, ListsTheLinesThatBeginWithAMarkWhileCopying) {
  testkit::TempDir dir;
  // The fixed seed gives the same log on each run, so a failure can be repeated.
  std::mt19937 rng(7);
  const char* ends[] = {"\n", "\r\n", "\r"};
  std::string log;
  while (log.size() < (9u << 20) + 5) {
    // About one line in fifty begins with the mark. The other two kinds hold dashes further in,
    // and "x---y" even holds the whole mark, so a search that ignores line starts would list too
    // much.
    log += rng() % 50 == 0 ? "---------- Mon 15 Aug 94" : rng() % 7 == 0 ? "+ 12:00:00  x---y" : "  noise - - --";
    log += ends[rng() % 3];
  }
  // The log ends with a marked line that has no line end, which must be listed too.
  log += "---";
  WriteFile("mailer.log", log);
  std::vector<std::uint64_t> marked;
  std::vector<std::string> markedLines;
  {
    LineReader reader("mailer.log");
    std::string_view line;
    // The expected list comes from an independent reading with LineReader. Here at is the reader's
    // position before each Next, which is the offset of the line's first byte: 0 for the first
    // line, then the place where the previous line and its line end stopped.
    for (std::uint64_t at = 0; reader.Next(line); at = reader.Position()) {
      if (!line.starts_with("---")) continue;
      marked.push_back(at);
      markedLines.emplace_back(line);
    }
  }

  LineStartIndex index;
  index.mark = "---";
  EXPECT_EQ(CopyWholeFile("mailer.log", "TALVE.$$$", &index), 0);
  EXPECT_EQ(ReadFile("TALVE.$$$"), log);
  // An assertion that stops the test, because the lists compared below mean nothing if the index
  // was not completed.
  ASSERT_TRUE(index.complete);
  EXPECT_EQ(index.mark, "---");
  EXPECT_EQ(index.size, log.size());
  EXPECT_EQ(index.starts, marked);
  EXPECT_EQ(index.lines, markedLines);

  // The same index is passed again with complete still true from the first copy, so the second
  // call has to reset it. The copy itself must still be whole.
  FaultyFileSystem faulty;
  ScopedFs guard(faulty);
  EXPECT_EQ(CopyWholeFile("mailer.log", "COPY.$$$", &index), 0);
  EXPECT_FALSE(index.complete);
  EXPECT_EQ(ReadFile("COPY.$$$"), log);
}

// ---- RemoveFile --------------------------------------------------------------

TEST(RemoveFile, DeletesAnySpellingAndReportsMissingFiles) {
  testkit::TempDir dir;
  WriteFile("Failed.$$$", "x");
  EXPECT_EQ(RemoveFile("FAILED.$$$"), 0);
  EXPECT_FALSE(Exists("Failed.$$$"));
  // The second call finds nothing left to delete and says so with 1, not with an exception.
  EXPECT_EQ(RemoveFile("FAILED.$$$"), 1);
}

TEST(RemoveFile, AFileThatCannotBeDeletedIsAFileError) {
  testkit::TempDir dir;
  WriteFile("SENT.$$$", "x");
  FaultyFileSystem faulty;
  ScopedFs guard(faulty);
  faulty.FailPath("remove", "SENT", EACCES);
  try {
    RemoveFile("sent.$$$");
    ADD_FAILURE() << "no error";
  } catch (const FileError& e) {
    // The file exists, so the refusal must reach the caller as an error and not as the 1 that
    // stands for a missing file.
    EXPECT_EQ(e.code(), EACCES);
  }
  EXPECT_TRUE(Exists("SENT.$$$"));
}

// ---- SortTextFile ------------------------------------------------------------

TEST(SortTextFile, OrdersBytesUnsignedAndDropsEmptyLines) {
  struct Case {
    const char* what;
    std::string source;
    std::string want;
  };
  // In "slash before digits" the lines first differ at the fifth character, where '/' (0x2F) sorts
  // below '0' (0x30), so 1:10/5 precedes 1:100/2. In "high bytes last" the byte 0x82 must follow
  // 0x7F; compared as a signed char it would be negative and come first. Each line written ends in
  // CR LF, whatever ended it in the source.
  const Case cases[] = {
      {"only empty lines", "\r\n\r\n\n\r", ""},
      {"empty file", "", ""},
      {"duplicates stay", "b\r\na\r\nb\r\n\r\na\r\n", "a\r\na\r\nb\r\nb\r\n"},
      {"slash before digits", "1:100/2\r\n1:10/5\r\n", "1:10/5\r\n1:100/2\r\n"},
      {"upper before lower", "a\r\nZ\r\nA\r\n", "A\r\nZ\r\na\r\n"},
      {"high bytes last", "\x82te\r\nzz\r\n\x7f\r\n", "zz\r\n\x7f\r\n\x82te\r\n"},
      {"prefix first", "abc\r\nab\r\nabd\r\n", "ab\r\nabc\r\nabd\r\n"},
      {"blanks are not empty", "b\r\n \r\na\r\n", " \r\na\r\nb\r\n"},
      {"any line end, last without one", "c\nb\ra\r\nd", "a\r\nb\r\nc\r\nd\r\n"},
      {"lines cut to 255", std::string(300, 'q') + "\r\np\r\n", "p\r\n" + std::string(255, 'q') + "\r\n"},
  };
  for (const Case& c : cases) {
    testkit::TempDir dir;
    WriteFile("SENT.$$$", c.source);
    SortTextFile("SENT.$$$", "$$.$$");
    // The destination is created even when no line is left to write, unlike the case of a missing
    // source.
    EXPECT_TRUE(Exists("$$.$$")) << c.what;
    EXPECT_EQ(ReadFile("$$.$$"), c.want) << c.what;
    EXPECT_EQ(ReadFile("SENT.$$$"), c.source) << c.what << ": the source is not changed";
  }
}

TEST(SortTextFile, MissingSourceCreatesNothing) {
  testkit::TempDir dir;
  SortTextFile("SENT.$$$", "$$.$$");
  EXPECT_FALSE(Exists("$$.$$"));
}

TEST(SortTextFile, EmptiesAnOldDestinationAndFindsSpellings) {
  testkit::TempDir dir;
  WriteFile("sent.$$$", "b\r\na\r\n");
  WriteFile("$$.$$", std::string(5000, 'z'));
  SortTextFile("Sent.$$$", "$$.$$");
  EXPECT_EQ(ReadFile("$$.$$"), "a\r\nb\r\n");
}

// Both names lead to the one file hubs.lst, so the source must be read completely before the
// destination is emptied.
TEST(SortTextFile, SortsInPlace) {
  testkit::TempDir dir;
  WriteFile("hubs.lst", "2:2/2\r\n1:1/1\r\n");
  SortTextFile("hubs.lst", "HUBS.LST");
  EXPECT_EQ(ReadFile("hubs.lst"), "1:1/1\r\n2:2/2\r\n");
}

TEST(SortTextFile, SortsFarMoreLinesThanTheOldLimit) {
  testkit::TempDir dir;
  std::mt19937 rng(20240314);
  std::vector<std::string> lines;
  std::string source;
  for (int i = 0; i < 100000; ++i) {
    // The order in which the operands draw from rng is not fixed by the language, so compilers may
    // build different lines. That does no harm, because the expected text is built from the same
    // strings. The longest line has 50 characters, well below the cut at 255.
    std::string line = std::to_string(rng() % 5) + ":" + std::to_string(rng() % 1000) + "/" +
                       std::to_string(rng() % 300) + "  " + std::string(rng() % 40, 'x');
    lines.push_back(line);
    source += line + "\r\n";
    // These 100 empty lines go into the source only and not into lines, since the sort has to drop
    // them.
    if (i % 1000 == 0) source += "\r\n";
  }
  WriteFile("RCVD.$$$", source);

  auto start = std::chrono::steady_clock::now();
  SortTextFile("RCVD.$$$", "$$.$$");
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  // The time is recorded with the test result but not checked, so a slow machine does not fail the
  // test.
  RecordProperty("sort_ms", static_cast<int>(ms.count()));

  // Comparing std::string orders char values as unsigned bytes, the same order SortTextFile has to
  // produce.
  std::sort(lines.begin(), lines.end());
  std::string want;
  for (const auto& l : lines) want += l + "\r\n";
  EXPECT_EQ(ReadFile("$$.$$"), want);
}

TEST(SortTextFile, FullDiskIsAFileError) {
  testkit::TempDir dir;
  std::string source;
  for (int i = 0; i < 20000; ++i) source += std::to_string(i) + "\r\n";
  WriteFile("CALLCOST.$$$", source);
  FaultyFileSystem faulty;
  ScopedFs guard(faulty);
  faulty.FailWrite(1, ENOSPC, true);
  try {
    SortTextFile("CallCost.$$$", "$$.$$");
    ADD_FAILURE() << "no error";
  } catch (const FileError& e) {
    EXPECT_EQ(e.code(), kWriteFailed);
  }
}

}  // namespace
}  // namespace talverin
