#include "common/external_sort.hpp"

#include <sys/resource.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "common/file_error.hpp"
#include "common/fs.hpp"
#include "support/testkit.hpp"

namespace talverin {
namespace {

using testkit::ReadFile;
using testkit::TempDir;
using testkit::WriteFile;

// Lines with duplicates that differ only after a shared prefix, high bytes,
// a CR-only and an LF-only line end, empty lines and a line over 255 bytes:
// the cases where a merge could reorder or lose what one in-memory stable
// sort keeps.
std::string MixedLines(int count, unsigned seed) {
  std::mt19937 rng(seed);
  const std::vector<std::string> words = {"1:234/5", "1:234/56", "Zulu", "alpha", "\x80\xB3 box",
                                          "", "/slash", "1:234/5 ", std::string(300, 'w'),
                                          // A NUL in the first eight bytes against the prefix before it.
                                          "1:2", std::string("1:2\0", 4), std::string("1:2\0\0\0\0\0\x01", 9)};
  const std::vector<std::string> ends = {"\r\n", "\n", "\r"};
  std::string text;
  for (int i = 0; i < count; ++i) {
    text += words[rng() % words.size()];
    if (rng() % 2) text += " " + std::to_string(rng() % 7);
    text += ends[rng() % ends.size()];
  }
  return text;
}

std::string SortedInMemory(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    const bool end = i == text.size() || text[i] == '\r' || text[i] == '\n';
    if (!end) {
      line += text[i];
      continue;
    }
    if (i < text.size() && text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    if (!line.empty()) lines.push_back(line.substr(0, 255));
    line.clear();
  }
  std::stable_sort(lines.begin(), lines.end(), [](const std::string& a, const std::string& b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [](char x, char y) {
                                          return static_cast<unsigned char>(x) <
                                                 static_cast<unsigned char>(y);
                                        });
  });
  std::string out;
  for (const auto& l : lines) out += l + "\r\n";
  return out;
}

std::vector<std::string> Leftovers() {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator("."))
    if (e.path().filename().string().starts_with(kSortRunPrefix)) names.push_back(e.path());
  return names;
}

TEST(ExternalSort, AnyBudgetGivesTheResultOfOneStableSort) {
  TempDir dir;
  struct Case {
    int lines;
    std::size_t budget;  // 1: a run a line
  };
  // A run a line: 300 lines are more runs than one merge takes.
  for (const Case c : {Case{300, 1}, Case{5000, 2048}, Case{5000, 65536}, Case{5000, kSortMemoryBudget}}) {
    SCOPED_TRACE(c.budget);
    const std::string text = MixedLines(c.lines, 7);
    WriteFile("in.txt", text);
    SortLinesOfFile("in.txt", "out.txt", c.budget);
    EXPECT_EQ(ReadFile("out.txt"), SortedInMemory(text));
    EXPECT_EQ(Leftovers(), std::vector<std::string>{});
  }
}

// One run more than a merge takes: the last group is a single run, which
// goes on to the final merge as it is and must still land in its place.
TEST(ExternalSort, ARunLeftOverFromTheMergesOfRunsKeepsItsPlace) {
  TempDir dir;
  std::vector<std::string> lines;
  for (int i = 0; i < 65; ++i) lines.push_back(std::to_string((i * 37) % 11) + (i == 64 ? " last" : ""));
  std::string text;
  for (const auto& l : lines) text += l + "\r\n";
  WriteFile("in.txt", text);
  SortLinesOfFile("in.txt", "out.txt", 1);
  EXPECT_EQ(ReadFile("out.txt"), SortedInMemory(text));
  EXPECT_EQ(Leftovers(), std::vector<std::string>{});
}

TEST(ExternalSort, AFailedWriteLeavesNoRunFiles) {
  TempDir dir;
  WriteFile("in.txt", MixedLines(3000, 3));
  int writes = 0;  // of a sort without faults: its runs, the merges of runs, the output
  {
    FaultyFileSystem counting;
    ScopedFs use(counting);
    SortLinesOfFile("in.txt", "out.txt", 1024);
    writes = counting.writesSeen;
  }
  // Each run is written with at least one write: fail the first, the
  // second and a later one, the merges of runs and the final output.
  for (int nth : {1, 2, 5, 40, writes - 2, writes - 1, writes}) {
    SCOPED_TRACE(nth);
    FaultyFileSystem faulty;
    ScopedFs use(faulty);
    faulty.FailWrite(nth, ENOSPC);
    int code = 0;
    try {
      SortLinesOfFile("in.txt", "out.txt", 1024);
    } catch (const FileError& e) {
      code = e.code();
    }
    EXPECT_EQ(code, kWriteFailed);
    EXPECT_EQ(Leftovers(), std::vector<std::string>{});
  }
}

// A line of a transfer list: a node address padded to twenty places, then
// a file name and a size that differ from line to line.
std::string ListLine(std::mt19937& rng) {
  std::string address = std::to_string(rng() % 3 + 1) + ":" + std::to_string(100 + rng() % 40) + "/" +
                        std::to_string(rng() % 300);
  address.resize(20, ' ');
  return address + std::to_string(rng() % 200000) + ".PKT        " + std::to_string(rng() % 999);
}

std::string ListLines(int count, unsigned seed) {
  std::mt19937 rng(seed);
  std::string text;
  for (int i = 0; i < count; ++i) text += ListLine(rng) + "\r\n";
  return text;
}

// Inputs whose line ends and long lines fall on every kind of place the
// sort reads in blocks and cuts runs at: a CR LF astride each multiple of
// 4 KiB, a lone CR there, lines of 255 and 256 bytes and one of megabytes
// whose tail is skipped over many reads, windows of zeros that a short line
// pads with, lines that differ only after a long shared beginning (a node
// address padded to twenty places), the same lines in many runs, and a last
// line without an end.
std::string AcrossBlocks(unsigned seed) {
  std::mt19937 rng(seed);
  std::string text;
  const std::vector<std::string> ends = {"\r\n", "\n", "\r"};
  auto line = [&](std::string body) {
    text += body;
    text += ends[rng() % ends.size()];
  };
  while (text.size() < (5u << 20)) {
    // Up to the byte before the next 4 KiB boundary, then a line end that
    // straddles it.
    const std::size_t boundary = (text.size() / 4096 + 1) * 4096;
    const std::size_t shortOf = boundary - text.size();
    if (shortOf > 1 && shortOf < 300) {
      text += std::string(shortOf - 1, 'b');
      text += rng() % 2 ? "\r\n" : "\rB";
      continue;
    }
    switch (rng() % 8) {
      case 0: line(std::string(255, 'x')); break;
      case 1: line(std::string(256, 'x') + "tail"); break;
      case 2: line(std::string("1:2\0", 4) + std::string(rng() % 12, '\0')); break;
      case 3: line(std::string(120, 'p') + std::to_string(rng() % 50)); break;
      case 4: line(""); break;
      default: line(ListLine(rng));
    }
    if (text.size() > (1u << 20) && text.size() < (1u << 20) + 300) line(std::string(3u << 20, 'L'));
  }
  text += "last line";
  return text;
}

TEST(ExternalSort, LinesAcrossBlocksAndRunsSortAsInOneSort) {
  TempDir dir;
  struct Case {
    const char* name;
    std::string text;
    std::size_t budget;
  };
  const std::string across = AcrossBlocks(11);
  const std::vector<Case> cases = {
      {"one run", across, kSortMemoryBudget},
      {"runs of a few blocks", across, 512 << 10},
      {"many runs, merged twice", across, 2048},
      {"a CR at the end of the file", MixedLines(20000, 5) + "z\r", 4096},
      // Enough lines in one run for the sort to share them out to threads.
      {"one run of many lines", ListLines(100000, 9), kSortMemoryBudget},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile("in.txt", c.text);
    SortLinesOfFile("in.txt", "out.txt", c.budget);
    EXPECT_TRUE(ReadFile("out.txt") == SortedInMemory(c.text));
    EXPECT_EQ(Leftovers(), std::vector<std::string>{});
  }
}

// Beside the real file system the last merge is split into parts by the
// lines' order, each begun at the marks of the runs: parts whose bounds
// fall among equal lines, runs with no line in a part, runs merged before
// the parts, long lines and mixed line ends give the result of one sort.
TEST(ExternalSort, TheLastMergeInPartsGivesTheResultOfOneSort) {
  TempDir dir;
  struct Case {
    const char* name;
    std::string text;
    std::size_t budget;
  };
  std::string fewValues;  // most lines equal to the lines the parts begin at
  for (int i = 0; i < 150000; ++i) fewValues += std::string(i % 97 == 0 ? "2:5/1" : "1:2/3") + (i % 5 ? "\r\n" : "\n");
  const std::vector<Case> cases = {
      {"runs and the run in memory", ListLines(150000, 21), 1 << 20},
      {"equal lines across the parts", fewValues, 1 << 20},
      {"more runs than one merge takes", ListLines(150000, 22), 32 << 10},
      {"long lines and mixed ends", AcrossBlocks(23) + "\n" + MixedLines(70000, 24), 2 << 20},
      {"no run file", ListLines(100000, 25), kSortMemoryBudget},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile("in.txt", c.text);
    SortLinesOfFile("in.txt", "out.txt", c.budget, 4);
    EXPECT_TRUE(ReadFile("out.txt") == SortedInMemory(c.text));
    EXPECT_EQ(Leftovers(), std::vector<std::string>{});
  }
}

// A failing call of any kind, at any point of a sort through runs: the sort
// ends with that error and leaves no run behind. (A run whose removal fails
// stays for the next run's sweep of temporary files.)
TEST(ExternalSort, AnyFailingCallLeavesNoRunFiles) {
  TempDir dir;
  const std::string text = MixedLines(300, 4);
  WriteFile("in.txt", text);
  int failed = 0;
  for (int nth = 1;; ++nth) {
    SCOPED_TRACE(nth);
    FaultyFileSystem faulty;
    faulty.skipSync = true;
    int code = 0;
    {
      ScopedFs use(faulty);
      faulty.FailCall({.nth = nth, .err = EIO, .calls = kAllCalls & ~kCallRemove});
      try {
        SortLinesOfFile("in.txt", "out.txt", 512);
      } catch (const FileError& e) {
        code = e.code();
      }
    }
    EXPECT_EQ(Leftovers(), std::vector<std::string>{});
    if (!faulty.faultHit()) {
      EXPECT_EQ(code, 0);
      EXPECT_EQ(ReadFile("out.txt"), SortedInMemory(text));
      break;
    }
    EXPECT_TRUE(code == EIO || code == kWriteFailed) << code;
    failed += code != 0;
  }
  EXPECT_GT(failed, 0);
}

// Beside the real file system the sort writes from a thread of its own: a
// write that fails there (the file grows past the size the system allows,
// so the write stores part of its bytes) ends the sort as that failed write
// does anywhere, naming the file, and leaves no run behind.
TEST(ExternalSort, AFailedWriteBehindTheSortEndsItAsAFailedWrite) {
  TempDir dir;
  WriteFile("in.txt", ListLines(200000, 3));  // 8 MiB, in runs of 2 to 3 MiB
  rlimit normal{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &normal), 0);
  const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  struct Case {
    rlim_t limit;
    const char* failing;  // a part of the name of the file that cannot grow
  };
  // Past its first megabytes: the first run file fails, or the sorted file
  // (written in parts at their places: the part that reaches the limit
  // fails first in the file's order).
  for (const Case c : {Case{(3 << 20) / 2, kSortRunPrefix}, Case{5 << 20, "out.txt"}}) {
    SCOPED_TRACE(c.limit);
    rlimit small = normal;
    small.rlim_cur = c.limit;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    int code = 0;
    std::string operation, path;
    try {
      SortLinesOfFile("in.txt", "out.txt", 4 << 20, 4);
    } catch (const FileError& e) {
      code = e.code();
      operation = e.operation();
      path = e.path();
    }
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &normal), 0);
    EXPECT_EQ(code, kWriteFailed);
    EXPECT_EQ(operation, "short write to");
    EXPECT_NE(path.find(c.failing), std::string::npos) << path;
    EXPECT_EQ(Leftovers(), std::vector<std::string>{});
  }
  std::signal(SIGXFSZ, oldHandler);
}

TEST(ExternalSort, AnEmptyFileGivesAnEmptyFile) {
  TempDir dir;
  WriteFile("in.txt", "\r\n\n\r");
  SortLinesOfFile("in.txt", "out.txt", 1);
  EXPECT_EQ(ReadFile("out.txt"), "");
  EXPECT_TRUE(testkit::Exists("out.txt"));
}

}  // namespace
}  // namespace talverin
