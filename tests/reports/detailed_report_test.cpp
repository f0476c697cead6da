// The detailed report: the failed calls and the sorted transfer lists of
// the period, each section under its heading and rule.
#include "reports/detailed_report.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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

}  // namespace
}  // namespace talverin::reports
