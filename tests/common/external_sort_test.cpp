#include "common/external_sort.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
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

TEST(ExternalSort, AnEmptyFileGivesAnEmptyFile) {
  TempDir dir;
  WriteFile("in.txt", "\r\n\n\r");
  SortLinesOfFile("in.txt", "out.txt", 1);
  EXPECT_EQ(ReadFile("out.txt"), "");
  EXPECT_TRUE(testkit::Exists("out.txt"));
}

}  // namespace
}  // namespace talverin
