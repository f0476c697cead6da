#include "reports/mail_totals.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "common/file_error.hpp"
#include "common/fs.hpp"
#include "common/line_reader.hpp"
#include "common/text.hpp"
#include "digest/transfers.hpp"
#include "reports/list_parts.hpp"
#include "reports/report_fixture.hpp"
#include "support/testkit.hpp"

namespace talverin::reports {
namespace {

using testkit::CrLf;
using testkit::Exists;
using testkit::ReadFile;
using testkit::WriteFile;

std::string Line(const std::string& node, const std::string& name, const std::string& size, std::int32_t cps) {
  return digest::TransferLine({node, name, size, cps});
}

std::string Totals(const std::vector<std::string>& list) {
  WriteFile("RCVD.$$$", CrLf(list));
  MailTotals("RCVD.$$$", digest::kMailReceivedTotals);
  return ReadFile(digest::kMailReceivedTotals);
}

std::string Files(const std::vector<std::string>& list) {
  WriteFile("SENT.$$$", CrLf(list));
  FileList("SENT.$$$", digest::kFilesSentList);
  return ReadFile(digest::kFilesSentList);
}

// "   " + node in 45 columns + kilobytes in 16 + the average rate.
std::string TotalLine(const std::string& node, const std::string& kb, const std::string& rate) {
  return "   " + node + std::string(45 - node.size(), ' ') + kb + std::string(16 - kb.size(), ' ') + rate;
}

TEST(BytesToKb, RoundsUpFrom512AndNeverGivesLessThanOne) {
  struct Case {
    std::int32_t bytes, kb;
  };
  const Case cases[] = {{0, 1},         {1, 1},        {511, 1},          {512, 1},   {1023, 1},
                        {1024, 1},      {1535, 1},     {1536, 2},         {100000, 98}, {-5, 1},
                        {-2048, -2},    {INT_MAX, 2097152}, {INT_MIN, -2097152}};
  for (const Case& c : cases) EXPECT_EQ(BytesToKb(c.bytes), c.kb) << c.bytes;
}

TEST(MailAndFileRules, AreNotComplementary) {
  struct Case {
    const char* name;
    bool mail, file;
  };
  const Case cases[] = {
      {"0000FFFF.MO0", true, false}, {"0000FFFF.TH3", true, false}, {"12345678.PKT", true, false},
      {"TK000001.TIC", true, false}, {"0000FFFF.WE1", true, false}, {"0000FFFF.FR9", true, false},
      {"README.TXT", false, true},   {"NEWFILES.TXT", false, true}, {"12345678.REQ", false, false},
      {"ABCDEFGH.SX1", false, false}, {"ABCDEFGH.001", false, false}, {"ABCDEFGH.ZIP", false, true},
      {"PROGRAM.ZIP", false, true},  {"ABCDEFGH.MXX", false, false}, {"ABCDEFGH.TXT", false, true},
      {"ABCDEFGH.SZP", true, false}, {"ABCDEFGH.FZO", true, false}, {"NODEDIFF.A23", false, true},
      {"", false, true},             {"ABCDEFGH.pkt", false, true}, {"ABCDEFGH.PKX", false, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsMailName(c.name), c.mail) << c.name;
    EXPECT_EQ(IsListedFileName(c.name), c.file) << c.name;
  }
}

TEST(MailTotals, OneLinePerNodeWithKilobytesAndTruncatedAverage) {
  testkit::TempDir dir;
  EXPECT_EQ(Totals({
                Line("1:100/5", "0000FFFF.MO0", "40000", 1000),
                Line("1:100/5", "0000FFFF.MO1", "40000", 2000),
                Line("1:100/5", "README.TXT", "999999", 9),  // not mail: does not split the group
                Line("1:100/5", "12345678.PKT", "20000", 3000),
                Line("1:100/7", "0000FFFF.TH3", "512", 1000),
                Line("1:100/7", "0000FFFF.TH4", "0", 1001),
                Line("2:250/1.7", "PROGRAM.ZIP", "5000", 400),
                Line("2:250/1.7", "TK000001.TIC", "x1", 77),  // the only mail line is the last line
            }),
            CrLf({TotalLine("1:100/5", "98", "2000"), TotalLine("1:100/7", "1", "1000"),
                  TotalLine("2:250/1.7", "1", "77")}));
}

TEST(MailTotals, SumsAreSigned32Bit) {
  testkit::TempDir dir;
  std::string big = "2147483647";
  std::string a = Line("1:1/1", "0000FFFF.MO0", "", 0);
  // Columns 41-60 and 61- hold what a list may hold, wider than the passes write.
  std::string wide = a.substr(0, 40) + "2147483647          2147483647";
  // 2 x (2^31 - 1) wraps to -2 for both sums; -2 div 1024 is 0, so 1 kilobyte.
  EXPECT_EQ(Totals({wide, wide}), CrLf({TotalLine("1:1/1", "1", "-1")}));
}

TEST(MailTotals, NoMailGivesAnEmptyFileAndNoInputNoFile) {
  testkit::TempDir dir;
  EXPECT_EQ(Totals({Line("1:1/1", "README.TXT", "10", 1), ""}), "");
  EXPECT_TRUE(Exists(digest::kMailReceivedTotals));
  MailTotals("SENT.$$$", digest::kMailSentTotals);
  EXPECT_FALSE(Exists(digest::kMailSentTotals));
  FileList("SENT.$$$", digest::kFilesSentList);
  EXPECT_FALSE(Exists(digest::kFilesSentList));
}

TEST(FileList, OneLinePerListedTransferInInputOrder) {
  testkit::TempDir dir;
  EXPECT_EQ(Files({
                Line("1:100/5", "0000FFFF.MO0", "40000", 1000),
                Line("1:100/5", "README.TXT", "1536", 9),
                Line("1:100/5", "12345678.REQ", "10", 9),
                Line("1:234/6", "PROGRAM.ZIP", "123456789", -5),
                Line("1:234/6", "NODEDIFF.A23", "x", 0),
            }),
            CrLf({
                "   1:100/5              README.TXT              2               9",
                "   1:234/6              PROGRAM.ZIP             120563          -5",
                "   1:234/6              NODEDIFF.A23            1               0",
            }));
}

TEST(FileList, TakesTheLineApartByWords) {
  testkit::TempDir dir;
  // Word 4 is copied as it stands; a line with fewer words repeats its last.
  EXPECT_EQ(Files({"1:1/1               DOC                 12x                 007x", "1:1/1"}),
            CrLf({"   1:1/1                DOC                     1               007x",
                  "   1:1/1                1:1/1                   1               1:1/1"}));
}

// The totals and the file list as a reading line by line gives them, every
// field cut and read by the text helpers: what the reading of the lists in
// blocks, with its fields read in place, must give for any list.
std::pair<std::string, std::string> PlainTotalsAndFiles(const std::string& path) {
  auto field = [](std::string_view line, int a, int b) { return TrimmedRight(CharsOf(line, a, b)); };
  std::string totals, files;
  LineReader in(path, 1 << 20);
  std::string_view line;
  std::string node;
  std::int32_t bytes = 0, rates = 0, count = 0;
  auto group = [&] {
    totals += "   " + LeftJustify(node, 45) + LeftJustify(Int32ToText(BytesToKb(bytes)), 16) +
              Int32ToText(rates / count) + "\r\n";
  };
  auto add = [](std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
  };
  while (in.Next(line)) {
    if (IsListedFileName(field(line, 21, 32))) {
      std::string_view words[4];
      FirstWordsOf(line, words);
      files += "   " + LeftJustify(words[0], 21) + LeftJustify(words[1], 24) +
               LeftJustify(Int32ToText(BytesToKb(TextToInt32(words[2]))), 16) + std::string(words[3]) + "\r\n";
    }
    if (!IsMailName(field(line, 21, 32))) continue;
    if (count > 0 && field(line, 1, 18) != node) {
      group();
      bytes = rates = count = 0;
    }
    if (count == 0) node = field(line, 1, 18);
    bytes = add(bytes, TextToInt32(field(line, 41, 60)));
    rates = add(rates, TextToInt32(field(line, 61, 255)));
    ++count;
  }
  if (count > 0) group();
  return {totals, files};
}

// Lists of every shape the fields may take, several megabytes long so that
// lines and line ends fall across the reader's refills: numbers of every
// length and form, names of every kind and length, nodes that differ only
// in their trailing blanks or past column 18, short, empty and overlong
// lines, every kind of line end.
TEST(MailTotals, BlockReadingGivesWhatLineByLineReadingGives) {
  testkit::TempDir dir;
  std::mt19937 rng(19930406);
  auto pick = [&rng](const auto& table) { return table[rng() % std::size(table)]; };
  const char* nodes[] = {"1:100/5", "1:100/5 ", "1:100/50", "2:250/1.7", "1:12345/12345.1234", "1:12345/12345.12345",
                         "1:12345/12345.1234x", "node with blanks", "", "\xFF\xFE"};
  const char* names[] = {"0000FFFF.MO0", "12345678.PKT", "TK000001.TIC", "ABCDEFGH.SX1", "ABCDEFGH.MXX",
                         "README.TXT",   "PROGRAM.ZIP",  "NODEDIFF.A23", "12345678.REQ", "ABCDEFGH.pkt",
                         "DOC",          "",             "TOOLONGNAME.EXTENSION", "ABCDEFGH.001", "0000FFFF.WE"};
  const char* numbers[] = {"0",          "7",           "12",          "999",        "4096",      "65535",
                           "1234567",    "12345678",    "123456789",   "1234567890", "2147483647", "2147483648",
                           "9999999999", "-5",          "+7",          "$1F",        " 12",       "12x",
                           "1 2",        "000000000012", "x",          "",           "12\t",      "0000000000000000000001"};
  const char* ends[] = {"\r\n", "\r\n", "\r\n", "\n", "\r"};
  std::string list;
  while (list.size() < (std::size_t{5} << 20)) {
    // A run of lines of one node, as a sorted list has them.
    const std::string node = pick(nodes);
    for (std::size_t n = 1 + rng() % 12; n > 0; --n) {
      std::string line = LeftJustify(node, 20) + LeftJustify(pick(names), 20) + LeftJustify(pick(numbers), 20);
      line += pick(numbers);
      switch (rng() % 40) {
        case 0: line = line.substr(0, rng() % line.size()); break;  // cut anywhere
        case 1: line += std::string(rng() % 400, rng() % 2 ? ' ' : '9'); break;  // blanks or digits to past 255
        case 2: line = std::string(rng() % 300, static_cast<char>(rng())); break;
        case 3: line += " trailing words"; break;
        default: break;
      }
      list += line + pick(ends);
    }
  }
  // Beside the real file system the list is read in parts of a megabyte,
  // each from the first line start at or after its offset: at the first
  // offsets stand a CR LF split by it, a lone CR, an LF and a CR LF that
  // ends there.
  const std::size_t kMb = std::size_t{1} << 20;
  list.replace(kMb - 1, 2, "\r\n");
  list.replace(2 * kMb - 1, 2, "\rx");
  list.replace(3 * kMb - 1, 1, "\n");
  list.replace(4 * kMb - 2, 2, "\r\n");
  WriteFile("SENT.$$$", list);
  const auto [totals, files] = PlainTotalsAndFiles("SENT.$$$");
  ASSERT_GT(totals.size(), 1000u);
  ASSERT_GT(files.size(), 1000u);
  // In parts, and whole as beside a test's file system.
  for (const bool whole : {false, true}) {
    SCOPED_TRACE(whole ? "whole" : "in parts");
    FaultyFileSystem passing;
    std::optional<ScopedFs> scoped;
    if (whole) scoped.emplace(passing);
    MailTotals("SENT.$$$", digest::kMailSentTotals);
    FileList("SENT.$$$", digest::kFilesSentList);
    scoped.reset();
    EXPECT_TRUE(ReadFile(digest::kMailSentTotals) == totals);
    EXPECT_TRUE(ReadFile(digest::kFilesSentList) == files);
  }
}

// A list that cannot be read, or a file that cannot be written, ends the
// totals and the file lists read in parts as it ends them read whole: with
// the same error on the same file.
TEST(MailTotals, FailuresInPartsEndAsReadingWhole) {
  testkit::TempDir dir;
  std::string list;
  for (int i = 0; list.size() < (std::size_t{6} << 20); ++i) {
    list += Line("1:100/" + std::to_string(i / 50), i % 3 ? "0000FFFF.MO0" : "PROGRAM.ZIP", "40000", 1000) + "\r\n";
  }
  WriteFile("SENT.$$$", list);
  // The list is only read and the output only written: the nth read is
  // one of the list (read in parts: the first five find where the parts
  // begin), the nth write one of the output.
  const CallFault faults[] = {{1, EIO, kCallRead, false, true},
                              {3, EIO, kCallRead, false, true},
                              {6, EIO, kCallRead, false, true},
                              {7, EIO, kCallRead, false, true},
                              {1, ENOSPC, kCallWrite, false, true}};
  auto endingOf = [](void (*step)(const std::string&, const std::string&), const CallFault& fault, bool inParts) {
    return testing::EndingInParts(
        inParts, &fault, [step] { step("SENT.$$$", digest::kFilesSentList); }, [] { return std::string("no failure"); });
  };
  for (auto step : {&MailTotals, &FileList}) {
    for (const CallFault& fault : faults) {
      SCOPED_TRACE(std::to_string(fault.calls) + " #" + std::to_string(fault.nth));
      const std::string whole = endingOf(step, fault, false);
      EXPECT_NE(whole, "no failure");
      EXPECT_EQ(endingOf(step, fault, true), whole);
    }
  }
}

TEST(MailTotals, SurvivesOddLists) {
  testkit::TempDir dir;
  std::vector<std::string> odd = {"", " ", std::string(255, 'x'), std::string(100000, '\xFF'),
                                  std::string("1:1/1\0\0\0", 8) + std::string(20, ' ') + "0000FFFF.MO0",
                                  std::string(40, ' ') + "999999999999999999999 -99999999999"};
  Totals(odd);
  Files(odd);
}

}  // namespace
}  // namespace talverin::reports
