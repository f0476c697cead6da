// The reports of complete runs of the real program under a stopped clock:
// the sample system, a period without traffic, an overlong BBS name, the
// detailed report with and without failed calls, the file-request report
// with its download counters, and the netmail read back by a real tosser.
// Report files, posted bodies and file lists are compared with golden files
// byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/bytes.hpp"
#include "reports/report_fixture.hpp"
#include "support/posted_messages.hpp"
#include "support/testkit.hpp"

namespace talverin {
namespace {

namespace fsys = std::filesystem;
using testkit::BodyText;
using reports::testing::LinesOf;
using testkit::PostedMessage;
using testkit::ReadPostedMessages;
using testkit::CrLf;
using testkit::Exists;
using testkit::MatchesGolden;
using testkit::ReadFile;
using testkit::SourcePath;
using testkit::TempDir;
using testkit::WriteFile;

const std::string kGolden = "tests/e2e/golden/reports/";

// The report texts carry the clock's seconds: RunTalverin stops the clock
// at `when`.
// --verbose: the tests read the progress lines that a run under cron keeps
// to itself.
testkit::RunResult RunStopped(const std::string& when, const std::vector<std::string>& args = {}) {
  std::vector<std::string> all = {"--verbose"};
  all.insert(all.end(), args.begin(), args.end());
  return testkit::RunTalverin(all, when);
}

std::vector<std::string> LeftoverWorkFiles() {
  std::vector<std::string> found;
  for (const auto& e : fsys::directory_iterator(".")) {
    const std::string name = e.path().filename().string();
    if (name.find("$$") != std::string::npos || name == "FRR.dat") found.push_back(name);
  }
  return found;
}

// The screen texts, as plain lines when stdout is not a terminal, come in
// the order of the run.
void ExpectInOrder(const std::string& output, const std::vector<std::string>& texts) {
  std::size_t at = 0;
  for (const auto& t : texts) {
    const std::size_t found = output.find(t, at);
    ASSERT_NE(found, std::string::npos) << "\"" << t << "\" missing or out of order in:\n" << output;
    at = found + t.size();
  }
}

// A normal run that went through to its end.
void ExpectCompleteRun(const testkit::RunResult& r) {
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(LeftoverWorkFiles(), std::vector<std::string>{});
  EXPECT_TRUE(Exists("TALVERIN.LR"));
}

std::vector<std::string> SystemConfig(const std::vector<std::string>& extra) {
  std::vector<std::string> lines = {"NAME Joe Sysop", "BBS The Test Board", "NODEADDR 1:234/5",
                                    "MSGDIR Fnetmail", "LOG mailer.log", "COSTFILE costs.tbl"};
  lines.insert(lines.end(), extra.begin(), extra.end());
  return lines;
}

const std::vector<std::string> kCostTable = {"DIAL PREFIX 713", "LOCAL COST 10", "555- 5", "1-800 25", "1-900 0"};

class ReportsRun : public ::testing::Test {
 protected:
  ReportsRun() {
    fsys::create_directory("netmail");
    WriteFile("costs.tbl", CrLf(kCostTable));
  }
  TempDir dir;
};

TEST_F(ReportsRun, TheSampleSystem) {
  fsys::copy(SourcePath("examples/sample-system"), ".", fsys::copy_options::recursive);
  fsys::remove(".gitattributes");
  const std::string nodelistBefore = ReadFile("files/nodelist/files.bbs");
  auto r = RunStopped("1996-01-17 08:00:00", {"TALVERIN.CFG"});
  ASSERT_NO_FATAL_FAILURE(ExpectCompleteRun(r));
  ExpectInOrder(r.output, {"Working", "Creating Report.....", "Making Request Report.....", "Almost finished.....",
                           "FINISHED"});

  EXPECT_TRUE(MatchesGolden(kGolden + "sample.rpt", ReadFile("daily.rpt")));
  EXPECT_TRUE(MatchesGolden(kGolden + "sample.dtl", ReadFile("daily.dtl")));
  EXPECT_TRUE(MatchesGolden(kGolden + "sample_nodelist_files.bbs", ReadFile("files/nodelist/files.bbs")));
  EXPECT_TRUE(MatchesGolden(kGolden + "sample_utils_files.bbs", ReadFile("files/utils/FILES.BBS")));
  EXPECT_NE(ReadFile("files/nodelist/files.bbs"), nodelistBefore);
  EXPECT_TRUE(MatchesGolden(kGolden + "sample_run.log", ReadFile("TALVERIN.LOG")));

  const auto posted = ReadPostedMessages("Fnetmail");
  ASSERT_EQ(posted.size(), 3u);
  EXPECT_EQ(posted[0].subject, " Sorvantis Log Summary Report");
  EXPECT_EQ(posted[1].subject, "Log Summary Report - Detailed");
  EXPECT_EQ(posted[2].subject, "Files Request Report");
  for (const PostedMessage& p : posted) {
    EXPECT_EQ(p.to, "Joe Sysop");
    EXPECT_EQ(p.from, "Joe Sysop");
  }
  // The summary's message body is the report file, line for line.
  std::string report;
  for (const auto& l : LinesOf(ReadFile("daily.rpt"))) report += l + "\r";
  EXPECT_EQ(BodyText(posted[0]), report + " \r--- Sorvantis Cost Summary Report v1.0\r * Origin: The Sample Board (1:234/5)\r\r");
  EXPECT_TRUE(MatchesGolden(kGolden + "sample_request.body", BodyText(posted[2])));
}

TEST_F(ReportsRun, APeriodWithoutTraffic) {
  // No REPORTNAME: the reports go to TALVERIN.RPT and TALVERIN.dtl.
  WriteFile("TALVERIN.CFG", CrLf(SystemConfig({"DETAILED Y"})));
  WriteFile("mailer.log", CrLf({"----------  Mon 15 Aug 94", "+ 14:00:01  BinkleyTerm begin",
                                ": 14:30:00  Event 1 started", "+ 15:00:00  BinkleyTerm end"}));
  auto r = RunStopped("1994-08-15 16:00:00");
  ASSERT_NO_FATAL_FAILURE(ExpectCompleteRun(r));
  ExpectInOrder(r.output, {"Creating Report.....", "Almost finished.....", "FINISHED"});
  EXPECT_EQ(r.output.find("Making Request Report"), std::string::npos) << r.output;
  EXPECT_TRUE(MatchesGolden(kGolden + "no_traffic.rpt", ReadFile("TALVERIN.RPT")));
  EXPECT_TRUE(MatchesGolden(kGolden + "no_traffic.dtl", ReadFile("TALVERIN.dtl")));
  EXPECT_EQ(ReadPostedMessages("Fnetmail").size(), 2u);
}

TEST_F(ReportsRun, ABbsNameOver80Characters) {
  std::vector<std::string> config = SystemConfig({"REPORTNAME summary"});
  config[1] = "BBS The Board Whose Name Goes On And On, Past The Edge Of Any Screen, Far Beyond Column Eighty (BBS)";
  WriteFile("TALVERIN.CFG", CrLf(config));
  WriteFile("mailer.log", CrLf({"----------  Mon 15 Aug 94", "+ 14:00:01  BinkleyTerm begin"}));
  ASSERT_NO_FATAL_FAILURE(ExpectCompleteRun(RunStopped("1994-08-15 16:00:00")));
  EXPECT_TRUE(MatchesGolden(kGolden + "long_bbs_name.rpt", ReadFile("summary")));
  EXPECT_FALSE(Exists("summary.dtl"));
}

// The report's message is addressed to the system itself: a point keeps its
// point (FMPT and TOPT; INTL carries node addresses), a node has no point
// lines. The whole message files are compared.
TEST_F(ReportsRun, TheReportsGoToTheOwnAddressWithOrWithoutAPoint) {
  struct Case {
    const char* nodeAddr;
    const char* golden;
  } cases[] = {{"2:240/1234.5", "point_summary.msg"}, {"2:240/1234", "node_summary.msg"}};
  for (const Case& c : cases) {
    TempDir caseDir;
    fsys::create_directory("netmail");
    WriteFile("costs.tbl", CrLf(kCostTable));
    std::vector<std::string> config = SystemConfig({});
    config[2] = std::string("NODEADDR ") + c.nodeAddr;
    WriteFile("TALVERIN.CFG", CrLf(config));
    WriteFile("mailer.log", CrLf({"----------  Mon 15 Aug 94", "+ 14:00:01  BinkleyTerm begin"}));
    ASSERT_NO_FATAL_FAILURE(ExpectCompleteRun(RunStopped("1994-08-15 16:00:00")));
    EXPECT_TRUE(MatchesGolden(kGolden + c.golden, ReadFile("netmail/2.msg"))) << c.nodeAddr;
  }
}

// A system that pays for no call (an Internet node) has no COSTFILE line:
// its calls are free and its run log holds no error.
TEST_F(ReportsRun, ASystemWithoutACostTable) {
  std::vector<std::string> config = SystemConfig({"REPORTNAME today.rpt"});
  config.erase(config.begin() + 5);  // the COSTFILE line
  WriteFile("TALVERIN.CFG", CrLf(config));
  WriteFile("mailer.log", CrLf({"----------  Mon 15 Aug 94", "+ 14:03:27  Calling Hub Board, 1:234/1, 1-800-555-1234",
                                ": 14:03:40  CONNECT 14400/ARQ", "+ 14:06:10  Mail transfer completed"}));
  auto r = RunStopped("1994-08-15 16:00:00");
  ASSERT_NO_FATAL_FAILURE(ExpectCompleteRun(r));
  EXPECT_EQ(r.output.find("cost file"), std::string::npos) << r.output;
  EXPECT_TRUE(MatchesGolden(kGolden + "no_cost_table.log", ReadFile("TALVERIN.LOG")));
  EXPECT_TRUE(MatchesGolden(kGolden + "no_cost_table.rpt", ReadFile("today.rpt")));
}

// One outgoing call with mail both ways and a file, and an incoming call.
const std::vector<std::string> kTraffic = {
    "----------  Mon 15 Aug 94",
    "+ 14:00:01  BinkleyTerm begin",
    "+ 14:03:27  Calling Hub Board, 1:234/1, 1-800-555-1234",
    ": 14:03:40  CONNECT 14400/ARQ",
    "+ 14:03:45  Hub Board, Sam Hubbard, 1:234/1",
    "* 14:03:50  Sent C:\\OUT\\00EA0001.PKT",
    "* 14:04:20  Eff: efficiency 96%, (48213 bytes), 1620 Cps",
    "* 14:04:25  Rcvd C:\\IN\\3C5A0012.PKT",
    "* 14:05:50  Eff: efficiency 97%, (152064 bytes), 1655 Cps",
    "* 14:05:52  Rcvd C:\\IN\\NODEDIFF.A32",
    "* 14:06:05  Eff: efficiency 97%, (18210 bytes), 1650 Cps",
    "+ 14:06:10  Mail transfer completed",
    ": 15:10:00  RING",
    ": 15:10:04  CONNECT 9600",
    "+ 15:10:07  Riverside Point, Rita Rivers, 1:234/77",
    "* 15:10:12  Sent C:\\OUT\\00EA004D.PKT",
    "* 15:10:16  Eff: efficiency 95%, (6420 bytes), 1540 Cps",
    "+ 15:10:30  Mail transfer completed",
};

TEST_F(ReportsRun, TheDetailedReportWithoutAndWithFailedCalls) {
  WriteFile("TALVERIN.CFG", CrLf(SystemConfig({"REPORTNAME today.rpt", "DETAILED Y"})));
  WriteFile("mailer.log", CrLf(kTraffic));
  ASSERT_NO_FATAL_FAILURE(ExpectCompleteRun(RunStopped("1994-08-15 16:00:00")));
  EXPECT_TRUE(MatchesGolden(kGolden + "no_failed_calls.dtl", ReadFile("today.dtl")));

  // The next period: the hub does not answer twice, then a call gets through.
  std::vector<std::string> log = kTraffic;
  for (const char* line : {"+ 17:00:00  Calling Hub Board, 1:234/1, 1-800-555-1234", ": 17:00:45  NO CARRIER",
                                  "+ 17:05:00  Calling Hub Board, 1:234/1, 1-800-555-1234", ": 17:05:45  NO CARRIER",
                                  "+ 17:10:00  Calling Hub Board, 1:234/1, 1-800-555-1234", ": 17:10:12  CONNECT 14400",
                                  "+ 17:10:15  Hub Board, Sam Hubbard, 1:234/1", "* 17:10:20  Sent C:\\OUT\\00EA0002.PKT",
                                  "* 17:10:40  Eff: efficiency 96%, (30310 bytes), 1610 Cps",
                                  "+ 17:11:00  Mail transfer completed"}) {
    log.push_back(line);
  }
  WriteFile("mailer.log", CrLf(log));
  ASSERT_NO_FATAL_FAILURE(ExpectCompleteRun(RunStopped("1994-08-15 18:00:00")));
  EXPECT_TRUE(MatchesGolden(kGolden + "failed_calls.dtl", ReadFile("today.dtl")));
  EXPECT_TRUE(MatchesGolden(kGolden + "failed_calls.rpt", ReadFile("today.rpt")));
  EXPECT_EQ(ReadPostedMessages("Fnetmail").size(), 4u);
}

// The detailed report's file may be written before the run reaches it: the
// sysop's file keeps the last run's report until then, and a run that ends
// before it leaves that report and nothing beside it. A report replaced
// keeps its mode.
TEST_F(ReportsRun, TheLastDetailedReportStaysUntilTheRunReachesIt) {
  WriteFile("TALVERIN.CFG", CrLf(SystemConfig({"REPORTNAME today.rpt", "DETAILED Y"})));
  WriteFile("mailer.log", CrLf(kTraffic));
  WriteFile("today.dtl", "the last run's report\r\n");
  fsys::permissions("today.dtl", fsys::perms::owner_read | fsys::perms::owner_write);
  // The summary's file cannot be written: the run ends in the summary step.
  fsys::create_directory("today.rpt");
  auto failed = RunStopped("1994-08-15 16:00:00");
  EXPECT_EQ(failed.exitCode, EISDIR) << failed.output;
  EXPECT_EQ(ReadFile("today.dtl"), "the last run's report\r\n");
  std::vector<std::string> left;
  for (const auto& e : fsys::directory_iterator(".")) {
    if (e.path().filename().string().starts_with(".talverin-")) left.push_back(e.path().filename().string());
  }
  EXPECT_EQ(left, std::vector<std::string>{});

  fsys::remove("today.rpt");
  ASSERT_NO_FATAL_FAILURE(ExpectCompleteRun(RunStopped("1994-08-15 16:00:00")));
  EXPECT_TRUE(MatchesGolden(kGolden + "no_failed_calls.dtl", ReadFile("today.dtl")));
  EXPECT_EQ(fsys::status("today.dtl").permissions() & fsys::perms::all,
            fsys::perms::owner_read | fsys::perms::owner_write);
}

TEST_F(ReportsRun, TheRequestReportAndTheDownloadCounters) {
  WriteFile("TALVERIN.CFG", CrLf(SystemConfig({"REPORTNAME today.rpt", "REQUESTREPORT Y", "FILESBBS Y"})));
  fsys::create_directories("files/nodelist");
  fsys::copy_file(SourcePath(kGolden + "files_before.bbs"), "files/nodelist/files.bbs");
  WriteFile("mailer.log", CrLf({
                              "----------  Mon 15 Aug 94",
                              "+ 14:00:01  BinkleyTerm begin",
                              ": 14:10:00  RING",
                              ": 14:10:04  CONNECT 9600/ARQ",
                              "+ 14:10:07  Password protected session",
                              "+ 14:10:07  Pointy Haired Node, Dilbert, 1:234/56",
                              "* 14:10:10  NODELIST requested",
                              "* 14:10:10  NODEDIFF requested",
                              "* 14:10:15  Sent C:\\OUT\\00EA0038.PKT",
                              "* 14:10:17  Eff: efficiency 94%, (2210 bytes), 1105 Cps",
                              "* 14:10:20  Sent files/nodelist/NODELIST.A32",
                              "* 14:12:56  Eff: efficiency 97%, (262340 bytes), 1682 Cps",
                              "* 14:12:58  Sent files/nodelist/NODEDIFF.A32",
                              "* 14:13:09  Eff: efficiency 97%, (18210 bytes), 1655 Cps",
                              "+ 14:13:12  Mail transfer completed",
                              ": 14:20:00  RING",
                              ": 14:20:04  CONNECT 9600/ARQ",
                              "+ 14:20:07  Riverside Point, Rita Rivers, 1:234/77",
                              "* 14:20:09  ALLFILES requested",
                              "* 14:20:12  Sent C:\\OUT\\00EA004F.PKT",
                              "* 14:20:14  Eff: efficiency 95%, (1200 bytes), 1400 Cps",
                              "+ 14:20:20  Mail transfer completed",
                          }));
  auto r = RunStopped("1994-08-15 16:00:00");
  ASSERT_NO_FATAL_FAILURE(ExpectCompleteRun(r));
  ExpectInOrder(r.output, {"Creating Report.....", "Making Request Report.....", "Almost finished.....", "FINISHED"});
  const auto posted = ReadPostedMessages("Fnetmail");
  ASSERT_EQ(posted.size(), 2u);
  EXPECT_EQ(posted[1].subject, "Files Request Report");
  EXPECT_TRUE(MatchesGolden(kGolden + "request.body", BodyText(posted[1])));
  EXPECT_TRUE(MatchesGolden(kGolden + "files_after.bbs", ReadFile("files/nodelist/files.bbs")));
}

// ---- A real tosser reads what a complete run posted ------------------------

constexpr const char* kCrashmail = "/usr/bin/crashmail";

struct PackedMessage {
  std::string to, from, subject, text;
};

// The messages of a type-2 packet (FTS-0001): a 58-byte header, then per
// message the type word 2, six words (origNode, destNode, origNet, destNet,
// attribute, cost), a 20-byte date and the NUL-terminated to, from, subject
// and text; a zero word ends the packet. Empty when the packet is damaged.
std::vector<PackedMessage> ReadPacket(const std::string& b) {
  std::vector<PackedMessage> messages;
  std::size_t at = 58;
  auto field = [&](std::string& out) {
    const std::size_t nul = b.find('\0', at);
    if (nul == std::string::npos) return false;
    out = b.substr(at, nul - at);
    at = nul + 1;
    return true;
  };
  while (at + 2 <= b.size() && get_u16le(b, at) == 2) {
    at += 34;
    PackedMessage m;
    if (!field(m.to) || !field(m.from) || !field(m.subject) || !field(m.text)) return {};
    messages.push_back(m);
  }
  if (at + 2 > b.size() || get_u16le(b, at) != 0) return {};
  return messages;
}

TEST_F(ReportsRun, CrashmailExportsTheReportsOfACompleteRun) {
  if (!fsys::exists(kCrashmail)) GTEST_SKIP() << "crashmail is not installed";
  fsys::copy(SourcePath("examples/sample-system"), ".", fsys::copy_options::recursive);
  ASSERT_NO_FATAL_FAILURE(ExpectCompleteRun(RunStopped("1996-01-17 08:00:00", {"TALVERIN.CFG"})));
  ASSERT_EQ(ReadPostedMessages("Fnetmail").size(), 3u);

  // crashmail is the system 1:234/99 here, routing netmail for 1:234/5 to
  // it directly: a tosser writes no packet for netmail to itself.
  for (const char* d : {"inbound", "outbound", "temp", "createpkt", "packets"}) fsys::create_directory(d);
  const std::string here = dir.path() + "/";
  {
    std::ofstream prefs("crashmail.prefs");
    prefs << "SYSOP \"Tosser Sysop\"\n"
          << "LOGFILE \"" << here << "crashmail.log\"\nLOGLEVEL 6\n"
          << "DUPEFILE \"" << here << "dupes\" 200\nDUPEMODE IGNORE\n"
          << "INBOUND \"" << here << "inbound\"\nOUTBOUND \"" << here << "outbound\"\n"
          << "TEMPDIR \"" << here << "temp\"\nCREATEPKTDIR \"" << here << "createpkt\"\n"
          << "PACKETDIR \"" << here << "packets\"\nSTATSFILE \"" << here << "crashmail.stats\"\n"
          << "AKA 1:234/99.0\nDOMAIN \"fidonet\"\nNODE 1:234/5.0 \"\" \"\"\n"
          << "ROUTE \"1:234/5.0\" \"1:234/5.0\" 1:234/99.0\n"
          << "NETMAIL \"NETMAIL\" 1:234/99.0 MSG \"" << here << "netmail\"\n";
  }
  const std::string cmd =
      std::string(kCrashmail) + " SETTINGS '" + here + "crashmail.prefs' SCAN > crashmail.out 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << ReadFile("crashmail.out");

  std::vector<std::string> packets;
  for (const auto& sub : {"outbound", "packets"}) {
    for (const auto& e : fsys::recursive_directory_iterator(sub)) {
      const std::string bytes = e.is_regular_file() ? ReadFile(e.path().string()) : "";
      if (bytes.size() >= 60 && get_u16le(bytes, 18) == 2) packets.push_back(e.path().string());
    }
  }
  ASSERT_EQ(packets.size(), 1u) << ReadFile("crashmail.out") << ReadFile("crashmail.log");
  const auto messages = ReadPacket(ReadFile(packets[0]));
  ASSERT_EQ(messages.size(), 3u);

  // Each report arrives whole: every line of its file, in order.
  const std::vector<std::pair<std::string, std::string>> reports = {
      {" Sorvantis Log Summary Report", ReadFile("daily.rpt")},
      {"Log Summary Report - Detailed", ReadFile("daily.dtl")}};
  for (const auto& [subject, file] : reports) {
    const auto m = std::find_if(messages.begin(), messages.end(),
                                [&](const PackedMessage& p) { return p.subject == subject; });
    ASSERT_NE(m, messages.end()) << subject;
    EXPECT_EQ(m->to, "Joe Sysop");
    std::string body;
    for (const auto& l : LinesOf(file)) body += l + "\r";
    EXPECT_NE(m->text.find(body + " \r--- Sorvantis Cost Summary Report v1.0\r * Origin: The Sample Board (1:234/5)\r"),
              std::string::npos)
        << subject;
  }
  const auto request = std::find_if(messages.begin(), messages.end(),
                                    [](const PackedMessage& p) { return p.subject == "Files Request Report"; });
  ASSERT_NE(request, messages.end());
  EXPECT_NE(request->text.find("Requested: \r NODELIST\r NODEDIFF\r\rSent: \rNODEDIFF.A15\rNODELIST.A15\r"),
            std::string::npos);
}

}  // namespace
}  // namespace talverin
