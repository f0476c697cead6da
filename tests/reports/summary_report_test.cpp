// The summary report: its 33 kinds of lines, laid out in a box of exactly 76
// columns under four title lines of exactly 80, and its posting.
#include "reports/summary_report.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/file_error.hpp"
#include "common/fs.hpp"

#include "common/text.hpp"
#include "reports/call_costs.hpp"
#include "reports/detailed_report.hpp"
#include "reports/report_fixture.hpp"
#include "support/posted_messages.hpp"
#include "support/testkit.hpp"

namespace talverin::reports {
namespace {

using testing::LinesOf;
using testkit::ReadPostedMessages;
using testkit::CrLf;
using testkit::MatchesGolden;
using testkit::ReadFile;
using testkit::WriteFile;

const std::string kGolden = "tests/reports/golden/";

std::string MailTotalLine(const std::string& node, const std::string& kb, const std::string& cps) {
  return "   " + LeftJustify(node, 45) + LeftJustify(kb, 16) + cps;
}

std::string FileLine(const std::string& node, const std::string& file, const std::string& kb,
                     const std::string& cps) {
  return LeftJustify("   " + node, 24) + LeftJustify(file, 24) + LeftJustify(kb, 16) + cps;
}

const std::vector<std::string> kCallCounts = {
    "BBS Calls . . . . . . . .  3", "Incoming Mail Calls . . .  1", "Failed Incoming Calls . .  0",
    "Out Going Mail Calls. . .  1", "Failed Calls. . . . . . .  0"};

class SummaryReportTest : public testing::ReportTest {
 protected:
  std::vector<std::string> Write() {
    WriteSummaryReportFile(config, period, "SUMMARY.RPT");
    return LinesOf(ReadFile("SUMMARY.RPT"));
  }
};

// Two blank lines, four title lines of 80 characters, and a box whose every
// line is 76 characters wide.
void ExpectShape(const std::vector<std::string>& lines) {
  ASSERT_GE(lines.size(), 7u);
  EXPECT_EQ(lines[0], " ");
  EXPECT_EQ(lines[1], " ");
  for (std::size_t i = 2; i < 6; ++i) EXPECT_EQ(lines[i].size(), 80u) << "title line " << i + 1;
  for (std::size_t i = 6; i < lines.size(); ++i) EXPECT_EQ(lines[i].size(), 76u) << "box line " << i + 1;
}

TEST_F(SummaryReportTest, OneNodeOneFileOneCall) {
  config.bbs = "My BBS";
  WriteFile("TOTMSGS.$$$", CrLf({MailTotalLine("1:234/567", "98", "2000")}));
  WriteFile("TOTMSGR.$$$", "");
  WriteFile("TOTFILS.$$$", CrLf({FileLine("1:234/567", "NODELIST.ZIP", "120", "1987")}));
  WriteFile("TOTFILR.$$$", "");
  WriteFile("CALLCOST.$$$", CrLf({CallLine("1:234/567", 50), "ACOST  1225", "DAILYTOTAL 50"}));
  WriteFile("CALLSTOT.$$$", CrLf(kCallCounts));
  const auto lines = Write();
  ExpectShape(lines);
  EXPECT_TRUE(MatchesGolden(kGolden + "one_node.rpt", ReadFile("SUMMARY.RPT")));
  // The labels stand over the columns of the lines below them.
  EXPECT_EQ(lines[7].substr(53, 2), "kb");
  EXPECT_EQ(lines[8].substr(53, 2), "98");
  EXPECT_EQ(lines[7].substr(69, 3), "Cps");
  EXPECT_EQ(lines[8].substr(69, 4), "2000");
}

TEST_F(SummaryReportTest, NoTrafficKeepsEveryHeaderRuleAndTotal) {
  // No total file at all and no call costs: the run of a system that did
  // nothing, with 12.34 carried from earlier runs.
  period.carriedCost = 1234;
  const auto lines = Write();
  ExpectShape(lines);
  EXPECT_TRUE(MatchesGolden(kGolden + "no_traffic.rpt", ReadFile("SUMMARY.RPT")));
}

TEST_F(SummaryReportTest, TotalsStandInTheirColumns) {
  WriteFile("CALLCOST.$$$", CrLf({CallLine("1:234/567", 50), "ACOST  1225", "DAILYTOTAL 1225"}));
  const auto lines = Write();
  ExpectShape(lines);
  auto find = [&](const std::string& text) {
    for (const auto& l : lines) {
      if (l.find(text) != std::string::npos) return l;
    }
    return std::string();
  };
  const std::string call = find("1:234/567");
  const std::string total = find("Total");
  const std::string accumulated = find("Accummulated Cost");
  // The call cost and the accumulated cost end in column 40, the day's
  // total starts in column 37.
  EXPECT_EQ(call.substr(14, 9), "1:234/567");
  EXPECT_EQ(call.substr(36, 4), "0.50");
  EXPECT_EQ(accumulated.substr(35, 5), "12.25");
  EXPECT_EQ(total.substr(36, 5), "12.25");
  EXPECT_EQ(total.substr(41, 1), " ");
}

TEST_F(SummaryReportTest, OverlongTextsAreCutToTheirFields) {
  WriteFile("TOTMSGS.$$$", CrLf({MailTotalLine("1:234/567", "98", std::string(60, '7'))}));
  WriteFile("CALLCOST.$$$", CrLf({CallLine("65535:65535/65535.65535", 2147483647), "ACOST  2147483647",
                                  "DAILYTOTAL -5"}));
  WriteFile("CALLSTOT.$$$", CrLf({"BBS Calls . . . . . . . .  " + std::string(40, '9')}));
  const auto lines = Write();
  ExpectShape(lines);
  EXPECT_TRUE(MatchesGolden(kGolden + "overlong.rpt", ReadFile("SUMMARY.RPT")));
}

TEST_F(SummaryReportTest, ABbsNameOver80IsShownByItsMiddle80) {
  config.bbs = std::string(10, '<') + std::string(80, '=') + std::string(10, '>');
  const auto lines = Write();
  ExpectShape(lines);
  EXPECT_EQ(lines[4], std::string(80, '='));
  config.bbs = std::string(11, '<') + std::string(80, '=') + std::string(10, '>');
  EXPECT_EQ(Write()[4], "<" + std::string(79, '='));
}

TEST_F(SummaryReportTest, ReadsTheTotalsAfterTheCallsOnly) {
  // Whatever follows the two total lines is not a call of the period; the
  // totals are taken in either order.
  WriteFile("CALLCOST.$$$", CrLf({CallLine("1:1/1", 25), "DAILYTOTAL 25", "ACOST  725", CallLine("1:2/2", 99)}));
  const auto lines = Write();
  std::string all;
  for (const auto& l : lines) all += l + "\n";
  EXPECT_NE(all.find("1:1/1"), std::string::npos);
  EXPECT_EQ(all.find("1:2/2"), std::string::npos);
  EXPECT_NE(all.find("Total              0.25 "), std::string::npos);
  EXPECT_NE(all.find("Accummulated Cost           7.25"), std::string::npos);
}

TEST_F(SummaryReportTest, ReportNames) {
  struct Case {
    const char* reportName;
    const char* summary;
    const char* detailed;
  };
  const Case cases[] = {
      {"SUMMARY.RPT", "SUMMARY.RPT", "SUMMARY.dtl"},
      {"SUMMARY", "SUMMARY", "SUMMARY.dtl"},
      {"", "TALVERIN.RPT", "TALVERIN.dtl"},
      {"day.1.rpt", "day.1.rpt", "day.dtl"},
      {"./reports/day.rpt", "./reports/day.rpt", "./reports/day.dtl"},
  };
  for (const Case& c : cases) {
    config.reportName = c.reportName;
    EXPECT_EQ(SummaryReportName(config), c.summary) << c.reportName;
    EXPECT_EQ(DetailedReportName(config), c.detailed) << c.reportName;
  }
  // An existing file in another case is the same file.
  WriteFile("summary.rpt", "old");
  WriteFile("Summary.DTL", "old");
  config.reportName = "SUMMARY.RPT";
  EXPECT_EQ(SummaryReportName(config), "summary.rpt");
  EXPECT_EQ(DetailedReportName(config), "Summary.DTL");
}

TEST_F(SummaryReportTest, PostsTheReportAndThenTheDetailedReport) {
  WriteFile("CALLCOST.$$$", CrLf({"ACOST  0", "DAILYTOTAL 0"}));
  WriteSummaryReport(config, period);
  auto posted = ReadPostedMessages("Fnetmail");
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].subject, " Sorvantis Log Summary Report");
  EXPECT_EQ(posted[0].to, "Joe Sysop");
  EXPECT_FALSE(testkit::Exists("SUMMARY.dtl"));
  // The body is the report, line for line.
  std::string body;
  for (const auto& l : LinesOf(ReadFile("SUMMARY.RPT"))) body += l + "\r";
  EXPECT_EQ(testkit::BodyText(posted[0]).substr(0, body.size()), body);

  config.detailed = true;
  WriteSummaryReport(config, period);
  posted = ReadPostedMessages("Fnetmail");
  ASSERT_EQ(posted.size(), 3u);
  EXPECT_EQ(posted[1].subject, " Sorvantis Log Summary Report");
  EXPECT_EQ(posted[2].subject, "Log Summary Report - Detailed");
  EXPECT_TRUE(testkit::Exists("SUMMARY.dtl"));
  EXPECT_NE(posted[2].text.find("Detailed Report"), std::string::npos);
}

// The detailed report is written while the summary is written and posted
// (beside the real file system) or after it (a test's file system), and
// either way the run ends as one after the other: the summary's failure
// first, the detailed report's only once the summary is posted. A work
// file that is a directory cannot be read.
TEST_F(SummaryReportTest, AFailedReportEndsTheRunInTheOrderOfTheReports) {
  struct Case {
    bool summaryFails;
    bool detailedFails;
    const char* error;  // the file the ending names
    std::size_t posted;
  };
  const Case cases[] = {
      {false, true, "SENT.$$$", 1},
      {true, false, "TOTMSGS.$$$", 0},
      {true, true, "TOTMSGS.$$$", 0},
  };
  config.detailed = true;
  int round = 0;
  for (bool testFs : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(testFs ? "one after the other, " : "beside, ") + c.error + " " +
                   std::to_string(c.detailedFails));
      const std::string area = "net" + std::to_string(++round);
      std::filesystem::create_directory(area);
      config.msgDir = "F" + area;
      std::filesystem::remove_all("TOTMSGS.$$$");
      std::filesystem::remove_all("SENT.$$$");
      if (c.summaryFails) std::filesystem::create_directory("TOTMSGS.$$$");
      if (c.detailedFails) std::filesystem::create_directory("SENT.$$$");
      FaultyFileSystem faulty;
      std::optional<ScopedFs> useFs;
      if (testFs) useFs.emplace(faulty);
      try {
        WriteSummaryReport(config, period);
        ADD_FAILURE() << "the reports were posted";
      } catch (const FileError& e) {
        EXPECT_EQ(e.path(), c.error);
      }
      useFs.reset();
      EXPECT_EQ(ReadPostedMessages(config.msgDir).size(), c.posted);
    }
  }
}

}  // namespace
}  // namespace talverin::reports
