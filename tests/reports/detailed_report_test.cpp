// The detailed report: the failed calls and the sorted transfer lists of
// the period, each section under its heading and rule.
#include "reports/detailed_report.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/fs.hpp"
#include "common/text.hpp"
#include "reports/report_fixture.hpp"
#include "support/testkit.hpp"

namespace talverin::reports {
namespace {

using testing::LinesOf;
using testkit::CrLf;
using testkit::MatchesGolden;
using testkit::ReadFile;
using testkit::WriteFile;

const std::string kGolden = "tests/reports/golden/";
const std::string kRule(73, '\xCD');

std::string TransferLine(const std::string& node, const std::string& file, const std::string& size,
                         const std::string& cps) {
  return LeftJustify(node, 20) + LeftJustify(file, 20) + LeftJustify(size, 20) + cps;
}

class DetailedReportTest : public testing::ReportTest {};

TEST_F(DetailedReportTest, ListsFailedCallsAndTransfersByNode) {
  WriteFile("FAILED.$$$", CrLf({"+ 14:15:00  Calling Busy Board, 1:234/9, 1-800-555-9999",
                                "+ 16:15:00  Calling Busy Board, 1:234/9, 1-800-555-9999"}));
  WriteFile("SENT.$$$", CrLf({TransferLine("1:234/1", "00EF0004.PKT", "5120", "1234"),
                              TransferLine("1:234/1", "NODELIST.ZIP", "262340", "1682"),
                              TransferLine("1:234/56", "00EF0005.PKT", "2210", "1105")}));
  WriteFile("RCVD.$$$", CrLf({TransferLine("1:234/1", "3C5A0012.PKT", "152064", "1655")}));
  WriteDetailedReportFile(period, "SUMMARY.dtl");
  EXPECT_TRUE(MatchesGolden(kGolden + "detailed.dtl", ReadFile("SUMMARY.dtl")));
  const auto lines = LinesOf(ReadFile("SUMMARY.dtl"));
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[1].size(), 80u);
  EXPECT_EQ(lines[2].size(), 80u);
}

TEST_F(DetailedReportTest, APeriodWithoutFailedCalls) {
  // The section heading is followed directly by its rule; a list that is
  // not there leaves its section empty, and there is no rule at the end.
  WriteFile("FAILED.$$$", "");
  WriteFile("SENT.$$$", CrLf({TransferLine("1:234/1", "00EF0004.PKT", "5120", "1234")}));
  WriteDetailedReportFile(period, "SUMMARY.dtl");
  const auto lines = LinesOf(ReadFile("SUMMARY.dtl"));
  const std::vector<std::string> want = {
      " ",
      Centre("Detailed Report", 80),
      Centre("From  15 Aug 94  14:03.26   to   16 Aug 94 09:10.00", 80),
      kRule,
      " ",
      "   Failed Calls",
      kRule,
      " ",
      "   Files and Mail Sent",
      "      " + TransferLine("1:234/1", "00EF0004.PKT", "5120", "1234"),
      kRule,
      " ",
      "   Files and Mail Received",
  };
  EXPECT_EQ(lines, want);
}

// Beside the real file system the lists are copied a block at a time; the
// report is the one a line reader's copy gives (as under a test's file
// system) for lists of every shape: any line end, lines cut at 255 bytes,
// a line longer than a block, line ends and long lines across the blocks
// read, a last line without its end.
TEST_F(DetailedReportTest, BlocksOfTheListsGiveTheLinesALineReaderGives) {
  constexpr std::size_t kBlock = 1 << 20;  // the copy's reads
  // Lines of lengths 0 to 299 with ends in turn, up to `size` bytes.
  auto mixed = [](std::size_t size) {
    const char* ends[] = {"\r\n", "\n", "\r", "\r\n\r\n", "\n\r"};
    std::string text;
    for (int i = 0; text.size() < size; ++i) text += std::string(i % 300, static_cast<char>('a' + i % 26)) + ends[i % 5];
    return text;
  };
  // Whole lines, then a line of `before` bytes and `at` from the last byte
  // of the first block on.
  auto across = [&](std::size_t before, const std::string& at) {
    std::string lines = mixed(kBlock - 1 - before).substr(0, kBlock - 1 - before);
    lines.back() = '\n';
    return lines + std::string(before, 'x') + at + "tail\r\nlast";
  };
  struct Case {
    const char* shape;
    std::string list;
  };
  const Case kCases[] = {
      {"empty", ""},
      {"one line end", "\r"},
      {"mixed line ends, no end at the last line", mixed(3 * kBlock + 12345) + "no end"},
      {"lines of 255, 256 and 600 bytes", std::string(255, 'a') + "\r\n" + std::string(256, 'b') + "\n" +
                                              std::string(600, 'c')},
      {"a line longer than a block", "first\r\n" + std::string(2 * kBlock + 7, 'L') + "\r\nnext\r\n"},
      {"CR LF across two blocks", across(100, "\r\n")},
      {"a lone CR at a block's end", across(100, "\rY")},
      {"a CR at a block's end, LF CR after it", across(0, "\r\n\r")},
      {"a long line across two blocks", across(200, std::string(300, 'z') + "\r\n")},
      {"a line cut before a block's end", across(400, std::string(300, 'z') + "\n")},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.shape);
    WriteFile("FAILED.$$$", c.list);
    WriteFile("SENT.$$$", c.list);
    WriteFile("RCVD.$$$", "1:234/1\r\n");
    WriteDetailedReportFile(period, "BLOCKS.dtl");
    {
      FaultyFileSystem lineByLine;  // nothing armed
      ScopedFs scoped(lineByLine);
      WriteDetailedReportFile(period, "LINES.dtl");
    }
    const std::string blocks = ReadFile("BLOCKS.dtl");
    const std::string lines = ReadFile("LINES.dtl");
    EXPECT_EQ(blocks.size(), lines.size());
    EXPECT_TRUE(blocks == lines);
  }
}

}  // namespace
}  // namespace talverin::reports
