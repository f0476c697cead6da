#include "digest/binkd_log.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "common/clock.hpp"
#include "common/line_reader.hpp"
#include "digest/binkd_line.hpp"
#include "digest/mailer_log.hpp"
#include "support/testkit.hpp"

namespace talverin::digest {
namespace {

using testkit::CrLf;
using testkit::ReadFile;
using testkit::WriteFile;

std::string Convert(const std::string& log, const LocalTime& now) {
  WriteFile("binkd.log", log);
  {
    LineReader reader("binkd.log");
    TextWriter writer = TextWriter::Create("copy");
    ConvertBinkdLog(reader, writer, now);
    writer.Close();
  }
  return ReadFile("copy");
}

// Sessions that overlap, cross midnight and the new year, fail in each way
// binkd logs, reuse a pid, and one still going at the end of the log; with
// lines of other shapes mixed in and a last line cut short.
TEST(BinkdLog, WritesEachSessionTogetherInTheDialupLayout) {
  testkit::TempDir dir;
  std::string copy = Convert(ReadFile(testkit::SourcePath("tests/digest/golden/binkd/sessions.log")),
                             MakeTime(2027, 1, 1, 6, 0, 0));
  EXPECT_TRUE(testkit::MatchesGolden("tests/digest/golden/binkd/sessions.copy", copy));
}

TEST(BinkdLog, SessionsEndWhenTheirProcessEndsOrFallsSilent) {
  testkit::TempDir dir;
  const LocalTime now = MakeTime(2026, 12, 24, 12, 0, 0);
  // Killed without a word: ended once the log has gone on for hours.
  std::string copy = Convert(CrLf({"+ 23 Dec 01:00:00 [7] call to 2:1/2@fidonet",
                                   "  23 Dec 01:00:01 [7] connected",
                                   "  23 Dec 06:00:00 [1] servmgr listen on *:24554"}),
                             now);
  EXPECT_NE(copy.find("Calling 2:1/2, 2:1/2, binkp\r\n: 06:00:00  NO CARRIER"), std::string::npos)
      << copy;
  // Still going at the end of the log: left for the next run.
  copy = Convert(CrLf({"+ 23 Dec 01:00:00 [7] call to 2:1/2@fidonet",
                       "  23 Dec 01:00:01 [7] connected"}),
                 now);
  EXPECT_EQ(copy, CrLf({"----------  Wed 23 Dec 26", ": 01:00:00  binkd log begins",
                        ": 01:00:02  binkd log read up to here"}));
  // A log with no binkd line at all gives an empty copy.
  EXPECT_EQ(Convert(CrLf({"----------  Mon 15 Aug 94", "+ 14:00:01  BinkleyTerm begin"}), now), "");
}

TEST(BinkdLog, HoldsAtMostABoundedNumberOfFilesPerSession) {
  testkit::TempDir dir;
  std::vector<std::string> lines = {"+ 23 Dec 01:00:00 [7] incoming session with 192.0.2.1",
                                    "+ 23 Dec 01:00:00 [7] addr: 2:1/2@fidonet"};
  const std::size_t files = kMaxHeldTransfers + 5;
  for (std::size_t i = 0; i < files; ++i) {
    lines.push_back("+ 23 Dec 01:00:01 [7] rcvd: f" + std::to_string(i) + ".pkt (10, 10.00 CPS, 2:1/2)");
  }
  lines.push_back("+ 23 Dec 01:00:02 [7] done (from 2:1/2@fidonet, OK, S/R: 0/1005 (0/10050 bytes))");
  std::string copy = Convert(CrLf(lines), MakeTime(2026, 12, 24, 12, 0, 0));
  auto count = [&](std::string_view what) {
    std::size_t n = 0;
    for (std::size_t at = copy.find(what); at != std::string::npos; at = copy.find(what, at + 1)) ++n;
    return n;
  };
  // Every file, one call, and the connection opened again for the rest.
  EXPECT_EQ(count("Rcvd inbound/F"), files);
  EXPECT_EQ(count("RING"), 1u);
  EXPECT_EQ(count("CONNECT binkp"), 2u);
  EXPECT_EQ(count("Mail transfer completed"), 1u);
}

TEST(BinkdLine, ReadsBinkdsShapeOnly) {
  struct Case {
    const char* line;
    bool ok;
    unsigned pid;
    const char* text;
  };
  const Case cases[] = {
      {"+ 23 Dec 02:00:05 [1235] call to 2:5020/52@fidonet", true, 1235, "call to 2:5020/52@fidonet"},
      {"  03 Jan 23:59:59 [7] connected", true, 7, "connected"},
      {"-  3 Jan 23:59:59 [7] x", true, 7, "x"},
      {"+ 23 Dec 02:00:05 call to 2:5020/52@fidonet", false, 0, ""},
      {"+ 23 Dek 02:00:05 [1] x", false, 0, ""},
      {"+ 23 Dec 24:00:05 [1] x", false, 0, ""},
      {"+ 23 Dec 02:00:05 [] x", false, 0, ""},
      {"+ 23 Dec 02:00:05 [12", false, 0, ""},
      {"+ 14:03:27  Calling Hub, 1:234/1, 1-800-555-1234", false, 0, ""},
  };
  for (const Case& c : cases) {
    BinkdLine line;
    ASSERT_EQ(ParseBinkdLine(c.line, line), c.ok) << c.line;
    if (!c.ok) continue;
    EXPECT_EQ(line.pid, c.pid) << c.line;
    EXPECT_EQ(line.text, c.text) << c.line;
  }
}

TEST(BinkdCalendar, GivesEachDayItsYear) {
  struct Case {
    LocalTime now;
    std::vector<std::pair<int, int>> days;  // month, day in log order
    std::vector<int> years;
  };
  const Case cases[] = {
      // This year, and last December read in January.
      {MakeTime(2026, 12, 24, 0, 0, 0), {{12, 23}, {12, 24}}, {2026, 2026}},
      {MakeTime(2027, 1, 2, 0, 0, 0), {{12, 31}, {1, 1}, {1, 2}}, {2026, 2027, 2027}},
      // A long log runs forward through the new year.
      {MakeTime(2027, 3, 1, 0, 0, 0), {{11, 30}, {12, 31}, {1, 1}, {2, 28}}, {2026, 2026, 2027, 2027}},
      // A step of a day back stays; a jump back that would land after today
      // stays in its year, and the days after it too.
      {MakeTime(2026, 12, 24, 0, 0, 0), {{12, 23}, {12, 22}, {3, 1}, {12, 24}}, {2026, 2026, 2026, 2026}},
  };
  for (const Case& c : cases) {
    BinkdCalendar calendar(c.now);
    for (std::size_t i = 0; i < c.days.size(); ++i) {
      EXPECT_EQ(calendar.DayOf(c.days[i].first, c.days[i].second).year, c.years[i])
          << "case starting " << c.days[0].first << "/" << c.days[0].second << " line " << i;
    }
  }
}

TEST(MailerLog, TheConfigurationOrTheLinesTellTheKind) {
  testkit::TempDir dir;
  const std::string binkd = CrLf({"+ 23 Dec 02:00:05 [1235] call to 2:5020/52@fidonet"});
  const std::string dialup =
      CrLf({"----------  Mon 15 Aug 94", "+ 14:00:01  BinkleyTerm begin", "+ 14:03:27  Calling X, 1:2/3, 555"});
  struct Case {
    const char* mailer;
    std::string log;
    MailerKind kind;
  };
  const Case cases[] = {
      {"", binkd, MailerKind::Binkd},
      {"", dialup, MailerKind::Dialup},
      {"", dialup + binkd, MailerKind::Dialup},
      {"", "", MailerKind::Dialup},
      {"binkley", binkd, MailerKind::Dialup},
      {"BINKD", dialup, MailerKind::Binkd},
  };
  for (const Case& c : cases) {
    WriteFile("mailer.log", c.log);
    RunConfig config;
    config.mailer = c.mailer;
    EXPECT_EQ(KindOfMailerLog(config, "mailer.log"), c.kind) << c.mailer << "\n" << c.log;
  }
}

TEST(MailerLog, APipeIsNotReadToTellItsKind) {
  testkit::TempDir dir;
  // Opening a pipe without a writer would wait for ever.
  ASSERT_EQ(mkfifo("mailer.log", 0644), 0);
  EXPECT_EQ(KindOfMailerLog(RunConfig{}, "mailer.log"), MailerKind::Dialup);
}

TEST(MailerLog, ADialupLogIsCopiedByteForByte) {
  testkit::TempDir dir;
  const std::string log = "----------  Mon 15 Aug 94\n+ 14:00:01  Begin\r\x80\xff no end";
  WriteFile("mailer.log", log);
  RunConfig config;
  EXPECT_EQ(CopyMailerLog(config, "mailer.log", "copy"), 0);
  EXPECT_EQ(ReadFile("copy"), log);
  EXPECT_EQ(CopyMailerLog(config, "missing.log", "copy"), 1);
  EXPECT_EQ(ReadFile("copy"), log);
}

}  // namespace
}  // namespace talverin::digest
