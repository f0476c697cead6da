// The file-request report: request groups, the files sent in answer, the
// name lists and their room, the request list for the download counters,
// and the posting.
#include "reports/request_report.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "common/file_error.hpp"
#include "common/fs.hpp"
#include "digest/work_files.hpp"
#include "reports/download_counters.hpp"
#include "reports/list_parts.hpp"
#include "reports/report_fixture.hpp"
#include "support/posted_messages.hpp"
#include "support/testkit.hpp"

namespace talverin::reports {
namespace {

using testing::LinesOf;
using testkit::ReadPostedMessages;
using testkit::CrLf;
using testkit::Exists;
using testkit::MatchesGolden;
using testkit::ReadFile;
using testkit::WriteFile;

const std::string kGolden = "tests/reports/golden/";
const std::string kEntryRule(40, '-');

// A caller that asks for two files, is sent a mail packet and then both.
const std::vector<std::string> kTwoRequests = {
    "----------  Mon 15 Aug 94",
    ": 14:00:00  RING",
    ": 14:00:04  CONNECT 9600",
    "+ 14:00:07  Pointy Haired Node, Dilbert, 1:234/56",
    "* 14:00:10  NODELIST requested",
    "* 14:00:10  NODEDIFF requested",
    "* 14:00:15  Sent C:\\OUT\\00EA0038.PKT",
    "* 14:00:17  Eff: efficiency 94%, (2210 bytes), 1105 Cps",
    "* 14:00:20  Sent C:\\FILES\\NODELIST.ZIP",
    "* 14:02:56  Eff: efficiency 97%, (262340 bytes), 1682 Cps",
    "* 14:02:58  Sent files/nodelist/NODEDIFF.A32",
    "* 14:03:09  Eff: efficiency 97%, (18210 bytes), 1655 Cps",
    "+ 14:03:12  Mail transfer completed",
};

class RequestReportTest : public testing::ReportTest {
 protected:
  RequestReportTest() { config.filesBbs = true; }

  std::vector<std::string> Collect(const std::vector<std::string>& log) {
    WriteFile("TALVE.$$$", CrLf(log));
    CollectRequests(config, period);
    return LinesOf(ReadFile(digest::kRequestLog));
  }
};

TEST_F(RequestReportTest, TwoRequestsAnsweredWithMailAndTwoFiles) {
  Collect(kTwoRequests);
  // Both requested names in log order, the files sent the latest first.
  EXPECT_TRUE(MatchesGolden(kGolden + "two_requests.frrlog", ReadFile(digest::kRequestLog)));
  EXPECT_EQ(ReadFile(digest::kRequestList), CrLf({"C:\\FILES\\NODELIST.ZIP", "files/nodelist/NODEDIFF.A32"}));
}

TEST_F(RequestReportTest, ARequestAnsweredWithMailOnlyWritesNothing) {
  const auto lines = Collect({"----------  Mon 15 Aug 94", "+ 14:00:07  Riverside Point, 1:234/77",
                              "* 14:00:09  ALLFILES requested", "* 14:00:12  Sent outbound/00EA004F.PKT",
                              "* 14:00:14  Eff: efficiency 95%, (1200 bytes), 1400 Cps",
                              "+ 14:00:20  Mail transfer completed"});
  EXPECT_EQ(lines, std::vector<std::string>{});
  EXPECT_TRUE(Exists(digest::kRequestList));
  EXPECT_EQ(ReadFile(digest::kRequestList), "");
}

TEST_F(RequestReportTest, RequestsBeforeTheFirstHeaderOfThePass) {
  // The search for the period start has passed the day's header and the
  // caller's line: the entry shows the period start's date and no system.
  const std::string logStart = "15 Aug 94  14:00:00";
  period.hasLastRun = true;
  period.periodStart = PackStampText(logStart);
  const auto lines = Collect({"----------  Mon 15 Aug 94", "+ 13:59:58  Heart of Gold BBS, 1:234/42",
                              "* 14:00:00  Answering requests", "* 14:00:02  PKZ204G requested",
                              "* 14:00:05  Sent files/PKZ204G.EXE",
                              "* 14:02:00  Eff: efficiency 97%, (202574 bytes), 1390 Cps",
                              "+ 14:02:10  Mail transfer completed"});
  const std::vector<std::string> want = {
      "Mon 15 Aug 94    14:00:02", "", "   ", "Requested: ", " PKZ204G", "", "Sent: ", "PKZ204G.EXE", "",
      " ", kEntryRule};
  EXPECT_EQ(lines, want);
}

TEST_F(RequestReportTest, TheLineThatEndsAGroupIsLookedAtAgain) {
  // A second request in the same session gets its own entry, and the next
  // day's header right after a group dates the entries that follow it.
  const auto lines = Collect({
      "----------  Mon 15 Aug 94",
      "+ 23:58:00  Heart of Gold BBS, 1:234/42",
      "* 23:58:02  FILES requested",
      "* 23:58:05  Sent files/FILES.LST",
      "* 23:58:09  Eff: efficiency 97%, (24818 bytes), 1380 Cps",
      "* 23:58:11  NEWS requested",
      "* 23:58:14  Sent files/NEWS.ZIP",
      "* 23:58:20  Eff: efficiency 97%, (9218 bytes), 1380 Cps",
      "----------  Tue 16 Aug 94",
      "* 00:00:01  NEWS requested",
      "* 00:00:04  Sent files/NEWS.ZIP",
      "* 00:00:10  Eff: efficiency 97%, (9218 bytes), 1380 Cps",
  });
  const std::vector<std::string> want = {
      "Mon 15 Aug 94    23:58:02", "Heart of Gold BBS, 1:234/42", "   ", "Requested: ", " FILES", "", "Sent: ",
      "FILES.LST", "", " ", kEntryRule,
      "Mon 15 Aug 94    23:58:11", "Heart of Gold BBS, 1:234/42", "   ", "Requested: ", " NEWS", "", "Sent: ",
      "NEWS.ZIP", "", " ", kEntryRule,
      "Tue 16 Aug 94    00:00:01", "Heart of Gold BBS, 1:234/42", "   ", "Requested: ", " NEWS", "", "Sent: ",
      "NEWS.ZIP", "", " ", kEntryRule};
  EXPECT_EQ(lines, want);
}

TEST_F(RequestReportTest, NameListsKeepAtMost255Characters) {
  // Each name counts one character more for its line end. The requested
  // names lose the latest ones, the files sent the earliest.
  std::vector<std::string> log = {"----------  Mon 15 Aug 94", "+ 14:00:07  Leech Point, 1:234/99"};
  for (int i = 0; i < 20; ++i) log.push_back("* 14:00:10  FILE" + std::to_string(1000 + i) + ".ZIP requested");
  for (int i = 0; i < 25; ++i) {
    log.push_back("* 14:01:00  Sent files/FILE" + std::to_string(1000 + i) + ".ZIP");
    log.push_back("* 14:01:09  Eff: efficiency 97%, (1000 bytes), 1000 Cps");
  }
  EXPECT_TRUE(MatchesGolden(kGolden + "cut_lists.frrlog", CrLf(Collect(log))));
  // All 25 paths still reach the request list.
  EXPECT_EQ(LinesOf(ReadFile(digest::kRequestList)).size(), 25u);
}

// Which "+" line names the caller, which line is a request and which sent
// line is a file, over lines of every shape: a word at the start of the
// text, inside it, in a longer word, at the 255th byte and past it; the
// letters of "requested" elsewhere; the mail endings after any dot.
TEST_F(RequestReportTest, TheLineRulesHoldForLinesOfEveryShape) {
  const std::string far(230, 'x');
  auto session = [](const std::string& plus, const std::string& request, const std::string& sent) {
    return std::vector<std::string>{"----------  Mon 15 Aug 94", "+ 14:00:07  First Caller, 1:234/1", plus,
                                    request, sent, "+ 14:03:12  Mail transfer completed"};
  };
  const std::string kRequest = "* 14:00:10  NODELIST requested";
  const std::string kSent = "* 14:00:20  Sent C:\\FILES\\NODELIST.ZIP";
  struct PlusCase {
    std::string line;
    bool namesTheCaller;
  };
  const PlusCase plusCases[] = {
      {"+ 14:00:08  Mail transfer completed", false},  {"+ 14:00:08  Mailbox Manor, 1:234/2", true},
      {"+ 14:00:08  Calling Mailbox Manor, 1:234/2, 555-1234", false},
      {"+ 14:00:08  The Calling Board, 1:234/3", false}, {"+ 14:00:08  Passwords R Us, 1:234/4", false},
      {"+ 14:00:08  Incomings, 1:234/5", false},        {"+ 14:00:08  Eventide BBS, 1:234/6", false},
      {"+ 14:00:08  Rescan of outbound", false},        {"+ 14:00:08  Event 3 started", false},
      {"+ 14:00:08  Phone Booth BBS, 1:234/7", false},  {"+ 14:00:08  Ideal conference mail hub", false},
      {"+ 14:00:08  Big transfer completed here", false}, {"+ 14:00:08  Incoming", false},
      {"+ 14:00:08  I", true},                           {"+", true},
      {"+ 14:00:08  " + far + " Phone", false},          {"+ 14:00:08  " + far + "1234567890Phone", true},
  };
  for (const PlusCase& c : plusCases) {
    SCOPED_TRACE(c.line);
    const auto lines = Collect(session(c.line, kRequest, kSent));
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[1], c.namesTheCaller ? c.line.substr(std::min<std::size_t>(12, c.line.size()), 243)
                                         : "First Caller, 1:234/1");
  }
  struct LineCase {
    std::string line;
    bool counts;
  };
  const LineCase requestCases[] = {
      {kRequest, true},
      {"* 14:00:10  QUEUE.ZIP requested", true},
      {"* 14:00:10  qq.q requested", true},
      {"requested", true},
      {"* 14:00:10  NODELIST request", false},
      {"* 14:00:10  NODELIST re-quested", false},
      {"* 14:00:10  NODELIST requeste", false},
      {"* 14:00:10  " + far + "123456 requested", false},  // past the 255th byte
      {"* 14:00:10  " + far + "12 requested", true},
  };
  for (const LineCase& c : requestCases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(!Collect(session("+ 14:00:08  Mail transfer completed", c.line, kSent)).empty(), c.counts);
  }
  const LineCase sentCases[] = {
      {kSent, true},
      {"* 14:00:20  Sent C:\\OUT\\00EA0038.PKT", false},
      {"* 14:00:20  Sent C:\\OUT\\00EA0038.SU0", false},
      {"* 14:00:20  Sent C:\\FILES\\NEWS.SUX", false},
      {"* 14:00:20  Sent C:\\FILES.NO\\NEWS.ZIP", false},
      {"* 14:00:20  Sent C:\\FILES\\A..REQ", false},
      {"* 14:00:20  Sent C:\\FILES\\NEWS.TIC", false},
      {"* 14:00:20  Sent C:\\F.D\\NEWS.ZIP", true},
      {"* 14:00:20  Sent C:\\FILES\\NEWS.TI", true},
      {"* 14:00:20  Sent C:\\FILES\\NEWS.sa1", true},
      {"* 14:00:20  Sent C:\\FILES\\NEWS.", true},
      {"* 14:00:20  Sen C:\\FILES\\NEWS.ZIP", false},
      {"* 14:00:20  Sent C:\\" + far + "123456789.PKT", true},  // the ending past the 255th byte
  };
  for (const LineCase& c : sentCases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(!Collect(session("+ 14:00:08  Mail transfer completed", kRequest, c.line)).empty(), c.counts);
  }
}

// A log of many sessions, over four megabytes so that beside the real file
// system the pass reads it in parts: requests answered with files and with
// mail only, several in a session, days and callers that change at any
// line, stretches without a day's header or a caller's line as long as a
// part, and a group that the lines of one long transfer keep open across
// a whole part.
std::string LogOfManySessions() {
  std::mt19937 rng(19940816);
  auto pick = [&rng](const auto& table) { return std::string(table[rng() % std::size(table)]); };
  const char* callers[] = {"+ 14:00:07  Heart of Gold BBS, 1:234/42", "+ 14:00:07  Leech Point, 1:234/99",
                           "+ 14:00:07  Mailbox Manor, 1:234/2"};
  const char* sent[] = {"* 14:00:20  Sent C:\\FILES\\NODELIST.ZIP", "* 14:00:20  Sent files/NEWS.TXT",
                        "* 14:00:15  Sent C:\\OUT\\00EA0038.PKT", "* 14:00:15  Sent C:\\OUT\\00EA0038.SU0"};
  const char* other[] = {"* 14:00:17  Eff: efficiency 94%, (2210 bytes), 1105 Cps",
                         "  14:00:18  ZModem Eff 96% (327595 bytes), 2635 Cps", "+ 14:03:12  Mail transfer completed",
                         "  14:03:20  RING", ": 14:03:24  CONNECT 9600", "+ 14:05:00  Calling The Hub, 1:234/1, 555-1234"};
  std::vector<std::string> lines;
  std::size_t bytes = 0;
  int day = 1;
  while (bytes < (std::size_t{6} << 20)) {
    const std::size_t before = lines.size();
    if (rng() % 40 == 0) lines.push_back("----------  Mon " + std::to_string(10 + day++ % 18) + " Aug 94");
    if (rng() % 3 == 0) lines.push_back(pick(callers));
    for (std::size_t n = rng() % 3; n > 0; --n) lines.push_back("* 14:00:10  FILE" + std::to_string(rng() % 100) + " requested");
    for (std::size_t n = rng() % 4; n > 0; --n) {
      lines.push_back(pick(sent));
      if (rng() % 2) lines.push_back(pick(other));
    }
    lines.push_back(pick(other));
    // Long stretches with neither a header nor a caller.
    if (rng() % 500 == 0) {
      for (int n = 0; n < 30000; ++n) lines.push_back(pick(other));
    }
    // A transfer whose lines keep its group open for more than a part.
    if (rng() % 2000 == 0) {
      lines.push_back("* 14:00:10  HUGE requested");
      for (int n = 0; n < 30000; ++n) {
        lines.push_back("* 14:00:20  Sent files/PART" + std::to_string(n) + ".ZIP");
        lines.push_back("  14:00:21  ZModem Eff 96% (327595 bytes), 2635 Cps");
      }
    }
    for (std::size_t i = before; i < lines.size(); ++i) bytes += lines[i].size() + 2;
  }
  return CrLf(lines);
}

// Read in parts, the pass gives the report and the request list that one
// reading gives; a read or a write that fails ends it with the same error.
TEST_F(RequestReportTest, APeriodReadInPartsGivesWhatOneReadingGives) {
  WriteFile("TALVE.$$$", LogOfManySessions());
  auto collect = [&](bool inParts, const CallFault* fault) {
    return testing::EndingInParts(
        inParts, fault, [&] { CollectRequests(config, period); },
        [] { return ReadFile(digest::kRequestLog) + "\n" + ReadFile(digest::kRequestList); });
  };
  const std::string whole = collect(false, nullptr);
  ASSERT_GT(whole.size(), std::size_t{100000});
  EXPECT_TRUE(collect(true, nullptr) == whole);
  testing::ExpectFailuresInPartsEndAsWhole(collect, whole);
}

TEST_F(RequestReportTest, WithoutFilesBbsNoRequestListIsWrittenOrRead) {
  config.filesBbs = false;
  WriteFile("FRR.dat", CrLf({"files/OLD.ZIP"}));
  std::filesystem::create_directory("files");
  WriteFile("files/files.bbs", CrLf({"OLD.ZIP  [01] An old file", "NEWS.ZIP [02] News"}));
  WriteFile("TALVE.$$$", CrLf({"----------  Mon 15 Aug 94", "* 14:00:00  NEWS requested",
                               "* 14:00:04  Sent files/NEWS.ZIP",
                               "* 14:00:10  Eff: efficiency 97%, (9218 bytes), 1380 Cps"}));
  WriteRequestReport(config, period);
  EXPECT_EQ(ReadFile("FRR.dat"), CrLf({"files/OLD.ZIP"}));
  EXPECT_EQ(ReadFile("files/files.bbs"), CrLf({"OLD.ZIP  [01] An old file", "NEWS.ZIP [02] News"}));
}

TEST_F(RequestReportTest, PostsTheReportAndRaisesTheCounters) {
  std::filesystem::create_directories("files/nodelist");
  WriteFile("files/nodelist/FILES.BBS", CrLf({"NODEDIFF.A32  [09] Nodelist difference"}));
  WriteFile("TALVE.$$$", CrLf(kTwoRequests));
  WriteRequestReport(config, period);
  auto posted = ReadPostedMessages("Fnetmail");
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].subject, "Files Request Report");
  EXPECT_EQ(posted[0].to, "Joe Sysop");
  EXPECT_NE(posted[0].text.find("Requested: \r NODELIST\r NODEDIFF\r\rSent: \rNODEDIFF.A32\rNODELIST.ZIP\r\r"),
            std::string::npos);
  EXPECT_FALSE(Exists(digest::kRequestLog));
  EXPECT_FALSE(Exists(digest::kRequestList));
  EXPECT_EQ(ReadFile("files/nodelist/FILES.BBS"), CrLf({"NODEDIFF.A32  [10] Nodelist difference"}));

  // A period without requests still posts the report, without entries.
  WriteFile("TALVE.$$$", CrLf({"----------  Tue 16 Aug 94", "+ 09:00:00  Calling Hub, 1:234/1, 1-800-555"}));
  WriteRequestReport(config, period);
  posted = ReadPostedMessages("Fnetmail");
  ASSERT_EQ(posted.size(), 2u);
  EXPECT_EQ(posted[1].subject, "Files Request Report");
  EXPECT_EQ(testkit::BodyText(posted[1]).substr(0, 3), " \r-");
}

TEST(SentFilePath, FromTheDriveOrTheLastWord) {
  struct Case {
    const char* line;
    const char* path;
  };
  const Case cases[] = {
      {"* 14:00:20  Sent C:\\FILES\\NODELIST.ZIP", "C:\\FILES\\NODELIST.ZIP"},
      {"* 14:00:20  Sent-Z D:\\BBS\\FILES\\UTILS\\PKZ204G.EXE", "D:\\BBS\\FILES\\UTILS\\PKZ204G.EXE"},
      {"* 14:00:20  Sent /srv/fido/files/NODELIST.ZIP  ", "/srv/fido/files/NODELIST.ZIP"},
      {"* 14:00:20  Sent files/NEWS.ZIP", "files/NEWS.ZIP"},
      {"* 14:00:20  Sent NEWS.ZIP", "NEWS.ZIP"},
  };
  for (const Case& c : cases) EXPECT_EQ(SentFilePath(c.line), c.path) << c.line;
}

}  // namespace
}  // namespace talverin::reports
